#pragma once
// Helpers of the platform tests; the few system calls they need beyond the
// layer itself live in support.cpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "processes.h"

namespace fathomly::platform::testing {

// A fresh folder under the system's temporary folder, removed with
// everything in it on destruction. `name` becomes part of its name (so tests
// can put non-ASCII letters in the path).
class TempFolder {
 public:
  explicit TempFolder(const std::string& name = "platform");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& utf8_name) const;

 private:
  std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// Sets the file's modification time to `ns` nanoseconds since 1970 (a
// multiple of 100 ns, which every system keeps), as the system's own call does.
void set_modified(const std::filesystem::path& path, std::int64_t ns);

// The argument vector that runs this test program as a child in `mode`.
std::vector<std::string> child_command(const std::string& mode, const std::vector<std::string>& args = {});

// The child modes (platform_tests --child <mode> ...); returns the exit code.
int run_child(const std::vector<std::string>& args);

// This program as run_isolated starts it (platform_tests --isolated-from <id>
// <mode> ...): "exit <code>", "abort", "segv", "sleep", "spin", and "read
// <text>", which exits with 0 when the shared file holds exactly `text`.
// Returns the exit code; 2 when the start was not run_isolated's.
int run_isolated_child(int argc, char** argv);

}  // namespace fathomly::platform::testing
