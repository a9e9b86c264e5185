#pragma once
// Making the assessment of one file: its preview frame and its profile.
#include <filesystem>

#include "base/cancel.h"
#include "base/image.h"
#include "base/progress.h"
#include "engine/analysis.h"
#include "media/photo.h"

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

// The assessment of a developed RAW photo: its RAW thumbnail and the estimate of it.
Analysis assess_raw(const Image16& developed);

}  // namespace fathomly
