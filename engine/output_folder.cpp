#include "engine/output_folder.h"

#include <ctime>
#include <fstream>
#include <string>
#include <system_error>

#include "engine/json.h"
#include "media/errors.h"
#include "platform/links.h"
#include "platform/local_time.h"
#include "platform/text_file.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace fs = std::filesystem;

namespace {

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

fs::path new_output_folder(const fs::path& source_folder) {
  return new_output_folder(source_folder, std::chrono::system_clock::now());
}

fs::path new_output_folder(const fs::path& source_folder, std::chrono::system_clock::time_point now) {
  const fs::path base = source_folder / "Corrected";
  if (platform::is_link(base)) throw ValueError("The Corrected folder must not be a link to another location.");
  fs::create_directory(base);  // an existing directory is accepted; anything else fails

  const std::string stamp = folder_stamp(now);
  for (int index = 0; index < 10000; ++index) {
    const fs::path candidate = base / (index == 0 ? stamp : stamp + "_" + std::to_string(index));
    std::error_code ec;
    const bool created = fs::create_directory(candidate, ec);
    if (!created) {
      // Taken, by a folder or by any other entry of that name.
      if (!ec || ec == std::errc::file_exists) continue;
      throw fs::filesystem_error("Could not create the output folder", candidate, ec);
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
