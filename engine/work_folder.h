#pragma once
// Temporary working folders beside a destination, and the final rename.
#include <filesystem>
#include <string>

namespace fathomly {

// A new folder inside `parent` named `prefix` followed by a unique suffix. It is
// removed with everything in it when the object goes away, whether the work
// succeeded, failed or was cancelled.
class WorkFolder {
 public:
  WorkFolder(const std::filesystem::path& parent, const std::string& prefix);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Removes the folder now (errors ignored); the destructor then does nothing.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
};

// Moves a finished file to `destination` by a rename on the same volume. An
// existing destination is never replaced: FileExistsError
// "Output already exists: " + the destination's file name.
void move_into_place(const std::filesystem::path& file, const std::filesystem::path& destination);

}  // namespace fathomly
