#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "branding/branding.h"

namespace fathomly {

// A folder of ours that could not be made. Its message is a sentence for the
// user with the system's reason at the end, for example "Cannot create the
// folder “Corrected” in /media/card: Read-only file system."; path1() is the
// folder and code() the system's error.
class FolderError : public std::filesystem::filesystem_error {
 public:
  FolderError(const std::filesystem::path& folder, std::error_code code);
  const char* what() const noexcept override { return sentence_.c_str(); }
  // Whether the place cannot be written at all (a read-only file system, or
  // no permission), so that another place may serve instead.
  bool unwritable() const;

 private:
  std::string sentence_;
};

// Creates `folder` when it is missing, with its missing parents; an existing
// folder is accepted. Fails with FolderError naming the folder that could not
// be made.
void create_folders(const std::filesystem::path& folder);

// source / "Corrected" / stamp[_n], created with its ".underwater-output" marker.
std::filesystem::path new_output_folder(const std::filesystem::path& source_folder);

// The same with the stamp taken from `now` instead of the clock.
std::filesystem::path new_output_folder(const std::filesystem::path& source_folder,
                                        std::chrono::system_clock::time_point now);

// The same inside `output_root` instead of the source folder: output_root /
// "Corrected" / stamp[_n], for a source folder that cannot be written.
// `output_root` must exist and lie outside the source's Corrected folder
// (check_output_root).
std::filesystem::path new_output_folder(const std::filesystem::path& source_folder,
                                        const std::filesystem::path& output_root);
std::filesystem::path new_output_folder(const std::filesystem::path& source_folder,
                                        const std::filesystem::path& output_root,
                                        std::chrono::system_clock::time_point now);

// Refuses, with a ValueError sentence, a folder to hold the output that lies
// inside the Corrected folder of `source_folder` (or is that folder): output
// folders are never nested in one another.
void check_output_root(const std::filesystem::path& source_folder, const std::filesystem::path& output_root);

// Content of the OUTPUT_MARKER file (branding.h) before the platform's line end.
inline constexpr const char* OUTPUT_MARKER_TEXT = "Fathomly output";

}  // namespace fathomly
