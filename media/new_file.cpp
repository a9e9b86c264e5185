#include "media/new_file.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace fathomly {

std::string display_name(const std::filesystem::path& path) {
  const auto name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

std::FILE* create_new_file(const std::filesystem::path& path) {
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"wbx");
#else
  std::FILE* file = std::fopen(path.c_str(), "wbx");
#endif
  if (!file) {
    throw std::runtime_error("Could not create " + display_name(path) + ": " + std::generic_category().message(errno) +
                             ".");
  }
  return file;
}

}  // namespace fathomly
