#pragma once
// Shared helpers for the tests: temporary folders, fixture media, file hashes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <locale>
#include <string>
#include <vector>

#include "base/image.h"
#include "platform/tests/processes.h"

namespace fathomly::testing {

// A fresh folder under the system's temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a program with arguments (no shell; argv[0] is looked up on the search
// path when it names no folder); returns its exit code, or 128 + the signal
// that ended it. Standard output and error are captured into `output` when
// given, one after the other.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// Makes a small clip with the ffmpeg program; `args` go between "-y" and the
// output path, e.g. {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=12", "-t", "1"}.
void make_clip(const std::filesystem::path& output, const std::vector<std::string>& args);

// The build tree the running test program belongs to (test programs live in <build>/tests).
std::filesystem::path build_dir();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Puts `folder` first on the search path (or alone on it) for the life of the
// object. Test programs' own folders hold no ffmpeg, so the search path decides.
class SearchPath {
 public:
  explicit SearchPath(const std::filesystem::path& folder, bool keep_rest = true);
  ~SearchPath();
  SearchPath(const SearchPath&) = delete;
  SearchPath& operator=(const SearchPath&) = delete;

 private:
  std::string saved_;
};

// Polls `done` every 10 ms until it holds or `limit` has passed; whether it held.
using platform::testing::wait_until;

// Processes whose parent is this test program (ffmpeg and its helpers while
// they run).
std::vector<long> child_processes();

// Puts the stand-in program (a test double for ffmpeg or the RAW checking
// program, see stand_in.cpp) into `folder` as the program `name` (".exe" added
// on Windows), doing `actions` in order: each a verb and its arguments, taken
// as they are. Returns the program's path. Replaces an earlier stand-in there.
using StandInAction = std::vector<std::string>;
std::filesystem::path stand_in(const std::filesystem::path& folder, const std::string& name,
                               const std::vector<StandInAction>& actions);

// A content hash of a file (for "sources are never modified" checks).
std::string file_digest(const std::filesystem::path& path);

// Random samples from `seed`: photos with many distinct colors.
Image8 varied_pixels(int width, int height, unsigned seed);
// One greenish color everywhere.
Image8 flat_pixels(int width, int height);

// Switches the process to a comma-decimal locale (German or French) while it
// lives, as a Qt application adopts the user's; `active()` tells whether one
// was available.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale();
  ~CommaDecimalLocale();
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  std::string previous_;
  std::locale previous_cpp_;
};

}  // namespace fathomly::testing
