#pragma once
#include <filesystem>
#include <vector>

#include "base/cancel.h"

namespace fathomly {

// Supported media files under the resolved folder, sorted by full Unicode case
// folding of the whole path (stable). Refuses output folders.
std::vector<std::filesystem::path> scan_folder(const std::filesystem::path& folder, bool recursive,
                                               const CancelToken& cancel);

}  // namespace fathomly
