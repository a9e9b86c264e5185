#include "media/scan.h"

#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>

#include "media/errors.h"
#include "media/media_kind.h"

namespace fathomly {

namespace fs = std::filesystem;

namespace {

// Written into every output folder by the batch conversion.
constexpr const char* OUTPUT_MARKER = ".underwater-output";

std::string utf8_of(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();  // file names are bytes here; ICU reads invalid UTF-8 as U+FFFD
#endif
}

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

bool is_named_corrected(const fs::path& path) { return fold_case(utf8_of(path.filename())) == "corrected"; }

// An entry of that name exists (of any kind, a dangling link included).
bool has_marker(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder / OUTPUT_MARKER, error);
  return !error && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

bool is_junction([[maybe_unused]] const fs::directory_entry& entry) {
#ifdef _MSC_VER
  std::error_code error;
  return entry.symlink_status(error).type() == fs::file_type::junction;
#else
  return false;
#endif
}

[[noreturn]] void cannot_list(const fs::path& folder, const std::error_code& error) {
  throw std::runtime_error("Cannot list the folder \u201c" + utf8_of(folder) + "\u201d: " + error.message() + ".");
}

// Lists one directory: appends its taken files to `found` and returns the
// subdirectories to enter (all of them dropped when `keep_subfolders` is false).
std::vector<fs::path> list_directory(const fs::path& folder, bool keep_subfolders, std::vector<fs::path>& found) {
  std::vector<fs::directory_entry> subfolders;
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) cannot_list(folder, error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_error;
    // The type comes from the listing itself; only entries of unknown type cost a lookup.
    // A link is never taken: as a file it is skipped, as a folder it is pruned.
    const bool link = entry.is_symlink(type_error);
    if (link) continue;
    if (!type_error && entry.is_directory(type_error) && !type_error) {
      if (keep_subfolders) subfolders.push_back(entry);
    } else if (is_supported(entry.path())) {
      files.push_back(entry.path());
    }
  }
  if (error) cannot_list(folder, error);

  found.insert(found.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  std::vector<fs::path> enter;
  for (const fs::directory_entry& entry : subfolders) {
    const fs::path& path = entry.path();
    if (is_named_corrected(path)) continue;
    if (utf8_of(path.filename()).starts_with('.')) continue;
    if (is_junction(entry)) continue;
    if (has_marker(path)) continue;
    enter.push_back(path);
  }
  return enter;
}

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
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    check_cancel(cancel);
    std::vector<fs::path> subfolders = list_directory(current, recursive, found);
    pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                   std::make_move_iterator(subfolders.rend()));
  }

  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (const fs::path& path : found) keys.push_back(fold_case(utf8_of(path)));
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  std::vector<fs::path> sorted;
  sorted.reserve(found.size());
  for (std::size_t i : order) sorted.push_back(std::move(found[i]));
  return sorted;
}

}  // namespace fathomly
