#pragma once
// Making the assessment of one file: its preview frame and its profile.
#include <filesystem>

#include "base/cancel.h"
#include "base/image.h"
#include "base/progress.h"
#include "engine/analysis.h"
#include "media/photo.h"
#include "media/raw.h"

namespace fathomly {

// Reads the file by its media kind and assesses it: a RAW photo is developed, a
// photo read as for a preview (a JPEG may be decoded at a reduced scale), a
// video sampled. Reports what the RAW developer and the video sampler report.
Analysis assess_file(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress);

// The assessment of a photo already read at full resolution: its preview frame
// by the thumbnail size rule, and the estimate of that frame (of its visible
// pixels only when the photo has an alpha channel).
Analysis assess_photo(const LoadedPhoto& loaded);

// The same assessment from a preview frame already made: `frame` is
// thumbnail(loaded.photo).
Analysis assess_photo(const LoadedPhoto& loaded, Image8 frame);

// The warning sentence added to the profile of a RAW photo whose data is
// damaged inside (RawDetails::damaged_data), after the estimate's own.
inline constexpr const char* DAMAGED_RAW_WARNING =
    "Damaged data was found in this RAW photo; check the preview before exporting.";

// The assessment of a developed RAW photo: its RAW thumbnail and the estimate
// of it; with `details` saying its data is damaged, both models' warnings end
// with DAMAGED_RAW_WARNING, so that its copy is saved for review.
Analysis assess_raw(const Image16& developed, const RawDetails& details = {});

}  // namespace fathomly
