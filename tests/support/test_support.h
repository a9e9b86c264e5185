#pragma once
// Shared helpers for the tests: temporary folders, fixture media, file hashes.
#include <sys/types.h>

#include <filesystem>
#include <locale>
#include <string>
#include <vector>

#include "base/image.h"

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

// Runs a program with arguments (no shell); returns its exit code. Standard
// output and error are captured into `output` when given.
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

// Processes whose parent is this test program (ffmpeg and its helpers while
// they run).
std::vector<pid_t> child_processes();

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
