#pragma once
// Temporary working folders beside a destination.
#include <filesystem>
#include <string>

namespace fathomly::platform {

// A new folder inside `parent` named `prefix` followed by a unique suffix of 16
// hexadecimal digits. It is removed with everything in it when the object goes
// away, whether the work succeeded, failed or was cancelled. Creating it fails
// with "Could not create a temporary folder in <parent>: <reason>."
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

// Removes every WorkFolder that exists now, with everything in it, from any
// thread, for a program about to end at once (a second Ctrl-C) while its work
// goes on elsewhere; their objects then remove nothing more. Holds a lock
// that each WorkFolder's creation and removal also take, so no folder is
// made or removed halfway through.
void remove_live_work_folders() noexcept;

}  // namespace fathomly::platform
