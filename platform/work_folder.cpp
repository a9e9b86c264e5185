#include "platform/work_folder.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/utf8_path.h"

namespace fathomly::platform {

WorkFolder::WorkFolder(const std::filesystem::path& parent, const std::string& prefix) {
  std::random_device random;
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    const std::filesystem::path candidate = parent / (prefix + suffix);
    // create_directory reports an existing directory as "not created"; any
    // other entry of that name as an error.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
    if (ec && ec != std::errc::file_exists) break;
    ec.clear();
  }
  throw std::runtime_error("Could not create a temporary folder in " + to_utf8(parent) + ": " +
                           (ec ? ec.message() : std::string("every name tried was taken")) + ".");
}

WorkFolder::~WorkFolder() { remove(); }

void WorkFolder::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace fathomly::platform
