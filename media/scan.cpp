#include "media/scan.h"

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

#include "base/errors.h"
#include "base/media_kind.h"
#include "branding/branding.h"
#include "platform/directory.h"
#include "platform/links.h"
#include "platform/utf8_path.h"

namespace fathomly {

namespace fs = std::filesystem;

namespace {

using Native = fs::path::string_type;  // names as the system gives them

// File names are bytes on POSIX systems, and ICU reads invalid UTF-8 as U+FFFD.
std::string utf8_of(const Native& text) { return platform::to_utf8(text); }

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

using platform::EntryKind;

[[noreturn]] void cannot_list(const Native& folder, const std::error_code& error) {
  throw std::runtime_error("Cannot list the folder \u201c" + utf8_of(folder) + "\u201d: " + error.message() + ".");
}

// Entries in listing order; links (and Windows junctions) are told apart from
// folders, other reparse points are ordinary folders.
std::vector<platform::DirectoryEntry> read_directory(const Native& folder) {
  std::error_code error;
  std::vector<platform::DirectoryEntry> entries = platform::list_directory(folder, error);
  if (error) cannot_list(folder, error);
  return entries;
}

// Lists one directory: adds its taken files to `found` and returns the
// subdirectories to enter (none when `enter_subfolders` is false).
std::vector<Native> visit(const Native& folder, bool enter_subfolders, std::vector<fs::path>& found) {
  const std::vector<platform::DirectoryEntry> entries = read_directory(folder);
  Native prefix = folder;
  if (prefix.empty() || prefix.back() != fs::path::preferred_separator) prefix += fs::path::preferred_separator;

  std::vector<Native> enter;
  for (const platform::DirectoryEntry& entry : entries) {
    // A link is never taken: as a file it is skipped, as a folder it is pruned.
    if (entry.kind != EntryKind::directory || !enter_subfolders) continue;
    if (fold_case(utf8_of(entry.name)) == "corrected") continue;
    if (entry.name[0] == '.') continue;
    Native path = prefix + entry.name;
    if (has_marker(fs::path(path))) continue;
    enter.push_back(std::move(path));
  }
  for (const platform::DirectoryEntry& entry : entries)
    if (entry.kind == EntryKind::other && has_supported_suffix(entry.name)) found.emplace_back(prefix + entry.name);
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
  // Absolute, with every link (and Windows junction) resolved.
  const fs::path root = platform::resolve_links(folder.empty() ? fs::path(".") : folder);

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
