#include "engine/output_folder.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/json.h"
#include "platform/links.h"
#include "platform/local_time.h"
#include "platform/text_file.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace fs = std::filesystem;

namespace {

// The system's reason without a final period or line end, which the sentence adds.
std::string reason(const std::error_code& code) {
  std::string text = code.message();
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code.value()) : text;
}

std::string folder_sentence(const fs::path& folder, const std::error_code& code) {
  const fs::path normal = folder.lexically_normal();
  const fs::path name = normal.has_filename() ? normal.filename() : normal.parent_path().filename();
  const fs::path parent = normal.has_filename() ? normal.parent_path() : normal.parent_path().parent_path();
  return "Cannot create the folder \u201c" + platform::to_utf8(name) + "\u201d in " + platform::to_utf8(parent) + ": " +
         reason(code) + ".";
}

// Creates the one folder `folder`, whose parent exists; an existing folder is accepted.
void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) throw FolderError(folder, ec);
}

std::string folder_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm local = platform::local_time(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return text;
}

void write_marker(const fs::path& folder) {
  const fs::path marker = folder / OUTPUT_MARKER;
  std::ofstream out(marker, std::ios::binary);
  out << OUTPUT_MARKER_TEXT << platform::LINE_END;
  out.close();
  if (!out) throw std::runtime_error("Could not write the output marker file " + platform::to_utf8(marker) + ".");
}

}  // namespace

FolderError::FolderError(const fs::path& folder, std::error_code code)
    : fs::filesystem_error(folder_sentence(folder, code), folder, code), sentence_(folder_sentence(folder, code)) {}

bool FolderError::unwritable() const {
  const std::error_code ec = code();
  return ec == std::errc::read_only_file_system || ec == std::errc::permission_denied ||
         ec == std::errc::operation_not_permitted;
}

void create_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  // From the outermost missing folder inwards, so that a failure names the
  // folder that could not be made.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::for_each(missing.rbegin(), missing.rend(), create_folder);
  if (missing.empty()) create_folder(folder);  // something that is not a folder is in the way
}

void check_output_root(const fs::path& source_folder, const fs::path& output_root) {
  // The source's own links are resolved, not "Corrected" itself: a linked
  // Corrected folder is refused on its own.
  std::error_code ec;
  fs::path source = fs::weakly_canonical(source_folder, ec);
  if (ec) source = fs::absolute(source_folder, ec).lexically_normal();
  const fs::path corrected = source / "Corrected";
  fs::path place = fs::weakly_canonical(output_root, ec);
  if (ec) place = fs::absolute(output_root, ec).lexically_normal();
  const auto inside = std::mismatch(corrected.begin(), corrected.end(), place.begin(), place.end());
  if (inside.first == corrected.end())
    throw ValueError("The folder " + platform::to_utf8(place) +
                     " lies inside the source folder's Corrected folder; choose a folder outside it.");
}

fs::path new_output_folder(const fs::path& source_folder) {
  return new_output_folder(source_folder, source_folder, std::chrono::system_clock::now());
}

fs::path new_output_folder(const fs::path& source_folder, std::chrono::system_clock::time_point now) {
  return new_output_folder(source_folder, source_folder, now);
}

fs::path new_output_folder(const fs::path& source_folder, const fs::path& output_root) {
  return new_output_folder(source_folder, output_root, std::chrono::system_clock::now());
}

fs::path new_output_folder(const fs::path& source_folder, const fs::path& output_root,
                           std::chrono::system_clock::time_point now) {
  check_output_root(source_folder, output_root);
  const fs::path base = output_root / "Corrected";
  if (platform::is_link(base)) throw ValueError("The Corrected folder must not be a link to another location.");
  create_folder(base);  // an existing folder is accepted; its parent must exist

  const std::string stamp = folder_stamp(now);
  for (int index = 0; index < 10000; ++index) {
    const fs::path candidate = base / (index == 0 ? stamp : stamp + "_" + std::to_string(index));
    std::error_code ec;
    const bool created = fs::create_directory(candidate, ec);
    if (!created) {
      // Taken, by a folder or by any other entry of that name.
      if (!ec || ec == std::errc::file_exists) continue;
      throw FolderError(candidate, ec);
    }
    try {
      write_marker(candidate);
    } catch (...) {
      // An unmarked folder would look like a source folder; take it away again.
      fs::remove_all(candidate, ec);
      throw;
    }
    return candidate;
  }
  throw std::runtime_error("Could not create a unique output folder.");
}

}  // namespace fathomly
