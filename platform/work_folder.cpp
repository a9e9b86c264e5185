#include "platform/work_folder.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/utf8_path.h"

namespace fathomly::platform {

namespace {

// Every work folder that exists now, for remove_live_work_folders.
struct LiveFolders {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

LiveFolders& live_folders() {
  static LiveFolders* folders = new LiveFolders;  // never destroyed: used until the process ends
  return *folders;
}

}  // namespace

void remove_live_work_folders() noexcept {
  LiveFolders& live = live_folders();
  std::lock_guard lock(live.mutex);
  for (const auto& path : live.paths) {
    std::error_code ec;
    // A program writing into it may add an entry between two passes.
    for (int pass = 0; pass < 3 && std::filesystem::exists(path, ec); ++pass) std::filesystem::remove_all(path, ec);
  }
  live.paths.clear();
}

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
      LiveFolders& live = live_folders();
      std::lock_guard lock(live.mutex);
      live.paths.insert(path_);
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
  LiveFolders& live = live_folders();
  std::lock_guard lock(live.mutex);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  live.paths.erase(path_);
  path_.clear();
}

}  // namespace fathomly::platform
