#pragma once
#include <filesystem>

#include "color/adjustments.h"
#include "color/profile.h"
#include "media/cancel.h"
#include "media/progress.h"

namespace fathomly {

// Writes the corrected copy of a photo (JPEG or PNG) or RAW photo (16-bit TIFF).
void save_photo(const std::filesystem::path& source, const std::filesystem::path& destination, const Profile& profile,
                const Adjustments& adjustments, const CancelToken& cancel, const Progress& progress);

}  // namespace fathomly
