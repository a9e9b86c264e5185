#pragma once
// RAW development with LibRaw into upright 16-bit sRGB.
#include <filesystem>

#include "media/cancel.h"
#include "media/image.h"
#include "media/progress.h"

namespace fathomly {

// Reports 0.0 "Reading RAW photo", 0.25 "Developing RAW photo", 1.0 "RAW photo developed".
// Outside Windows, the file is first identified in a forked child process,
// which this call waits for and reaps: a file that kills the decoder's parser
// fails as damaged instead of ending the caller's process.
Image16 load_raw(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress = {});

// 8-bit preview frame of a developed image, resampled per channel in floating point.
Image8 raw_thumbnail(const Image16& rgb, int edge = 720);

}  // namespace fathomly
