#pragma once
// What a clip's color description means for its copy: which pictures are
// turned into SDR BT.709 first, and the ffmpeg filter that does it, shared by
// the preview frames and the export so that the preview shows the copy.
#include <string>

#include "base/video_info.h"

namespace fathomly {

// The kind of a stream with `bits` per sample in its deepest component and
// the color description `color`. Fails with a ValueError sentence for a
// description that contradicts itself or that the conversion cannot follow,
// when the clip needs converting (deeper than 8 bits, HDR or BT.2020).
VideoSignal classify_video(int bits, const VideoColor& color);

// For an Hdr clip, the filter chain (ffmpeg's zscale and tonemap) that turns
// its decoded pictures into SDR BT.709 RGB with 16-bit samples (gbrp16le):
// to linear light with a nominal peak of 100 nits, primaries to BT.709, the
// Hable curve, the BT.709 curve. Empty for the other kinds.
std::string sdr_conversion_filter(const VideoInfo& info);

}  // namespace fathomly
