#pragma once
// Temporary working folders beside a destination, and the final rename.
#include <filesystem>

#include "platform/work_folder.h"

namespace fathomly {

using platform::WorkFolder;

// Moves a finished file to `destination` by a rename on the same volume. An
// existing destination is never replaced, even one that appears at the last
// moment: FileExistsError "Output already exists: " + the destination's file
// name. Other failures: "Could not move <name> into place: <reason>."
void move_into_place(const std::filesystem::path& file, const std::filesystem::path& destination);

}  // namespace fathomly
