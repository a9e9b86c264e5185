#include "engine/work_folder.h"

#include <cerrno>
#include <random>
#include <system_error>

#include "media/errors.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#endif

namespace fathomly {
namespace fs = std::filesystem;

WorkFolder::WorkFolder(const fs::path& parent, const std::string& prefix) {
#ifndef _WIN32
  std::string pattern = (parent / (prefix + "XXXXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "Could not create a working folder in " + parent.string());
  path_ = pattern;
#else
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int k = 0; k < 8; ++k) name += letters[random() % (sizeof letters - 1)];
    if (fs::create_directory(parent / name)) {
      path_ = parent / name;
      return;
    }
  }
  throw std::runtime_error("Could not create a working folder in " + parent.string() + ".");
#endif
}

WorkFolder::~WorkFolder() { remove(); }

void WorkFolder::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

void move_into_place(const fs::path& file, const fs::path& destination) {
  const auto refuse = [&] { throw FileExistsError("Output already exists: " + destination.filename().string()); };
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  // The kernel checks and renames in one step, so nothing that appears in the
  // meantime is overwritten.
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) refuse();
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    throw std::system_error(errno, std::generic_category(),
                            "Could not move the finished file to " + destination.string());
    // This file system cannot rename without replacing: check, then rename.
#endif
  std::error_code ec;
  if (fs::exists(fs::symlink_status(destination, ec))) refuse();
  fs::rename(file, destination);
}

}  // namespace fathomly
