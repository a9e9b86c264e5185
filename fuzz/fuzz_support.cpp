#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <fstream>

namespace fathomly::fuzz {

std::filesystem::path write_input(const std::uint8_t* data, std::size_t size, const std::string& name) {
  // The folder is chosen and created once per process, in /dev/shm when it exists, and the pid in
  // its name keeps parallel fuzzers apart.
  static const std::filesystem::path folder = [] {
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    auto dir = base / ("fathomly-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
  }();
  const auto path = folder / name;
  // trunc replaces the previous input of the same name, so each run reads only its own bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace fathomly::fuzz
