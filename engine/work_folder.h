#pragma once
// Temporary working folders beside a destination, and the final rename.
#include <filesystem>
#include <string>

#include "platform/work_folder.h"

namespace fathomly {

using platform::WorkFolder;

// How the engine's temporary entries begin: a photo's and a video's working
// folders beside their copies, and the report's next content beside
// report.json (".report-<16 hex digits>.tmp"). None is left once a step ends.
inline constexpr const char* PHOTO_WORK_PREFIX = ".photo-";
inline constexpr const char* VIDEO_WORK_PREFIX = ".encode-";
inline constexpr const char* REPORT_WORK_PREFIX = ".report-";

// Whether `name` (a file name, no folder) is one of the engine's temporary entries.
bool is_work_entry(const std::string& name);

// Moves a finished file to `destination` by a rename on the same volume. An
// existing destination is never replaced, even one that appears at the last
// moment: FileExistsError "Output already exists: " + the destination's file
// name. Other failures: "Could not move <name> into place: <reason>."
void move_into_place(const std::filesystem::path& file, const std::filesystem::path& destination);

}  // namespace fathomly
