#pragma once
// The full-size pictures of the compare window: a file's original as read at
// full resolution, and its correction, both as 8-bit display images.
#include <filesystem>
#include <memory>
#include <optional>

#include "base/cancel.h"
#include "base/correction.h"
#include "base/image.h"
#include "base/progress.h"
#include "engine/analysis.h"

namespace fathomly {

// A file read at full resolution for comparing. `original` is what the
// window shows; `deep` keeps a RAW photo's or 16-bit photo's own samples, so
// that the correction is made at the depth the export makes it (absent for
// 8-bit sources, whose correction starts from `original` itself).
struct FullSizeSource {
  Image8 original;
  std::optional<Image16> deep;
};

using FullSizeSourcePtr = std::shared_ptr<const FullSizeSource>;

// Reads `file` as its export reads it (photos and RAW photos at full
// resolution, upright, in sRGB); a video gives its middle sampled frame (the
// frame its preview shows) at the video's full size. `analysis` is the file's
// assessment (its `video` tells a video apart). Reports progress from 0 to 1;
// fails as the loaders do, or with Cancelled.
FullSizeSource read_full_size(const std::filesystem::path& file, const Analysis& analysis, const CancelToken& cancel,
                              const Progress& progress = {});

// The corrected display image of `source`: the curve or the lattice that the
// export applies, applied band by band
// with a check point before each band, on every core. Reports progress from
// 0 to 1 ("Correcting"); fails with Cancelled.
Image8 correct_full_size(const FullSizeSource& source, const Correction& correction, const CancelToken& cancel,
                         const Progress& progress = {});

}  // namespace fathomly
