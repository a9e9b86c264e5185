#include "media/scan.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "branding/branding.h"
#include "media/errors.h"
#include "media/media_kind.h"

namespace fathomly {

namespace fs = std::filesystem;

namespace {

using Native = fs::path::string_type;  // names as the system gives them

#ifdef _WIN32
std::string utf8_of(const Native& text) {
  const std::u8string utf8 = fs::path(text).u8string();
  return std::string(utf8.begin(), utf8.end());
}
#else
// File names are bytes here; ICU reads invalid UTF-8 as U+FFFD.
const std::string& utf8_of(const Native& text) { return text; }
#endif

// Unicode full case folding (statuses C and F), as UTF-8 so that comparing
// bytes compares code points.
std::string fold_case(const std::string& text) {
  // ASCII folds to its lower case; most paths never need ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string folded = text;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  unicode.foldCase(U_FOLD_CASE_DEFAULT);
  std::string folded;
  unicode.toUTF8String(folded);
  return folded;
}

bool is_named_corrected(const fs::path& path) { return fold_case(utf8_of(path.filename().native())) == "corrected"; }

// An entry of that name exists (of any kind, a dangling link included).
bool has_marker(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder / OUTPUT_MARKER, error);
  return !error && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

// is_supported on a bare file name (suffix_of's rule, lower-cased, in
// SUPPORTED), without building a path for each of thousands of entries.
bool has_supported_suffix(const Native& name) {
  const auto dot = name.rfind('.');
  if (dot == Native::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string suffix;
  suffix.reserve(name.size() - dot);
  for (auto i = dot; i < name.size(); ++i) {
    const auto c = static_cast<std::make_unsigned_t<Native::value_type>>(name[i]);
    if (c >= 0x80) return false;  // every supported suffix is ASCII
    suffix += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return SUPPORTED.count(suffix) > 0;
}

enum class Kind { Directory, Link, Other };

struct Entry {
  Native name;
  Kind kind;
};

[[noreturn]] void cannot_list(const Native& folder, const std::error_code& error) {
  throw std::runtime_error("Cannot list the folder \u201c" + utf8_of(folder) + "\u201d: " + error.message() + ".");
}

#ifdef _WIN32
// Entries in listing order; junctions count as links.
std::vector<Entry> read_directory(const Native& folder) {
  std::vector<Entry> entries;
  std::error_code error;
  fs::directory_iterator it(fs::path(folder), error);
  if (error) cannot_list(folder, error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code type_error;
    const fs::file_type type = it->symlink_status(type_error).type();
    Kind kind = Kind::Other;  // also when the type cannot be read
    if (!type_error) {
#ifdef _MSC_VER
      if (type == fs::file_type::junction) kind = Kind::Link;
#endif
      if (type == fs::file_type::symlink) kind = Kind::Link;
      if (type == fs::file_type::directory) kind = Kind::Directory;
    }
    entries.push_back({it->path().filename().native(), kind});
  }
  if (error) cannot_list(folder, error);
  return entries;
}
#else
// Entries in listing order. The type comes with the listing; only entries of
// unknown type cost a lookup.
std::vector<Entry> read_directory(const Native& folder) {
  struct Closer {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
  if (!dir) cannot_list(folder, std::error_code(errno, std::generic_category()));
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) cannot_list(folder, std::error_code(errno, std::generic_category()));
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    Kind kind = Kind::Other;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status;
      if (::fstatat(::dirfd(dir.get()), name, &status, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) kind = Kind::Directory;
    if (type == DT_LNK) kind = Kind::Link;
    entries.push_back({name, kind});
  }
  return entries;
}
#endif

// Lists one directory: adds its taken files to `found` and returns the
// subdirectories to enter (none when `enter_subfolders` is false).
std::vector<Native> visit(const Native& folder, bool enter_subfolders, std::vector<fs::path>& found) {
  const std::vector<Entry> entries = read_directory(folder);
  Native prefix = folder;
  if (prefix.empty() || prefix.back() != fs::path::preferred_separator) prefix += fs::path::preferred_separator;

  std::vector<Native> enter;
  for (const Entry& entry : entries) {
    // A link is never taken: as a file it is skipped, as a folder it is pruned.
    if (entry.kind != Kind::Directory || !enter_subfolders) continue;
    if (fold_case(utf8_of(entry.name)) == "corrected") continue;
    if (entry.name[0] == '.') continue;
    Native path = prefix + entry.name;
    if (has_marker(fs::path(path))) continue;
    enter.push_back(std::move(path));
  }
  for (const Entry& entry : entries)
    if (entry.kind == Kind::Other && has_supported_suffix(entry.name)) found.emplace_back(prefix + entry.name);
  return enter;
}

// Sort keys: the full case folding of each path after the scanned folder's
// own path (which every path shares), as UTF-8, whose byte order is code point
// order. Kept in one buffer; ASCII texts fold by lower-casing without ICU.
class FoldedKeys {
 public:
  FoldedKeys(const std::vector<fs::path>& paths, std::size_t shared_prefix) {
    std::size_t total = 0;
    for (const fs::path& path : paths) total += path.native().size() - std::min(shared_prefix, path.native().size());
    text_.reserve(total);
    spans_.reserve(paths.size());
    for (const fs::path& path : paths) {
      const Native& native = path.native();
      const std::size_t start = text_.size();
      append_folded(native, std::min(shared_prefix, native.size()));
      spans_.emplace_back(start, text_.size() - start);
    }
  }

  bool less(std::size_t a, std::size_t b) const { return key(a) < key(b); }

 private:
  std::string_view key(std::size_t i) const { return {text_.data() + spans_[i].first, spans_[i].second}; }

  void append_folded(const Native& path, std::size_t from) {
    const auto begin = path.begin() + static_cast<std::ptrdiff_t>(from);
    const bool ascii = std::all_of(begin, path.end(), [](Native::value_type c) {
      return static_cast<std::make_unsigned_t<Native::value_type>>(c) < 0x80;
    });
    if (!ascii) {
      text_ += fold_case(utf8_of(path.substr(from)));
      return;
    }
    for (auto c = begin; c != path.end(); ++c) text_ += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  }

  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

}  // namespace

std::vector<fs::path> scan_folder(const fs::path& folder, bool recursive, const CancelToken& cancel) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, error);
  if (error) absolute = folder;
  fs::path root = fs::weakly_canonical(absolute, error);
  if (error) root = absolute.lexically_normal();

  if (!fs::is_directory(root, error)) throw ValueError("Select an existing folder.");
  if (has_marker(root) || is_named_corrected(root))
    throw ValueError("Select the source folder, rather than a Corrected output folder.");

  // Top-down, depth-first, each folder's subfolders in listing order.
  std::vector<fs::path> found;
  std::vector<Native> pending{root.native()};
  while (!pending.empty()) {
    const Native current = std::move(pending.back());
    pending.pop_back();
    check_cancel(cancel);
    std::vector<Native> subfolders = visit(current, recursive, found);
    pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                   std::make_move_iterator(subfolders.rend()));
  }

  const FoldedKeys keys(found, root.native().size());
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys.less(a, b); });

  // Put the paths in that order in place, one cycle of the permutation at a time.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    fs::path held = std::move(found[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      found[at] = std::move(found[from]);
      order[at] = at;
      at = from;
    }
    found[at] = std::move(held);
    order[at] = at;
  }
  return found;
}

}  // namespace fathomly
