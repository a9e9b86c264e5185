#pragma once
#include <filesystem>

#include "color/profile.h"
#include "media/cancel.h"
#include "media/progress.h"

namespace fathomly {

// Writes the corrected copy of a photo (JPEG or PNG) or RAW photo (16-bit TIFF).
void save_photo(const std::filesystem::path& source, const std::filesystem::path& destination, const Profile& profile,
                double strength, const CancelToken& cancel, const Progress& progress, double recovery = 0.0,
                double contrast = 0.0);

}  // namespace fathomly
