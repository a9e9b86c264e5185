#pragma once
// Probing videos and sampling preview frames with FFmpeg's libraries.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/image.h"
#include "base/progress.h"
#include "base/video_info.h"
#include "media/file_bytes.h"

namespace fathomly {

VideoInfo inspect_video(const std::filesystem::path& path);

// A video opened once for a program that reads it by itself (the ffmpeg
// encoder): the open file, and the demuxer FFmpeg's libraries read it with, as
// ffmpeg's "-f" option names it ("mov", "matroska").
struct OpenedVideo {
  std::unique_ptr<SourceFile> file;
  std::string demuxer;
};

// Opens `path` as SourceFile does (a link is not followed) and finds its
// demuxer by reading the container in-process. Fails as inspect_video does
// for a file FFmpeg cannot open or read.
OpenedVideo open_video_for_encoding(const std::filesystem::path& path);

// min(12, max(3, floor(duration / 3) + 1))
int sample_count(double duration);
// count times evenly spaced from 5 % to 90 % of the duration, both ends included.
std::vector<double> sample_times(double duration);

// Upright preview frames in order of their sample times; at least one. The
// frames of an HDR or BT.2020 clip (info.signal) are first turned into SDR
// BT.709 by sdr_conversion_filter, as its copy is.
// Reports "Assessing sampled frames" after each sample time.
std::vector<Image8> sample_video(const std::filesystem::path& path, const VideoInfo& info, const CancelToken& cancel,
                                 const Progress& progress = {});

// The frame shown at `seconds` at its full size, upright: the first frame at
// or after that time, or the last one before the stream ends, as sample_video
// finds its samples, and turned into SDR BT.709 as they are for an HDR or
// BT.2020 clip (info.signal). Fails with ValueError when no frame decodes.
Image8 video_frame(const std::filesystem::path& path, const VideoInfo& info, double seconds, const CancelToken& cancel);

// The preview frame of a decoded frame turned counter-clockwise by `degrees`:
// thumbnail(rotate_expanded(frame, degrees)), the frame reduced before it is
// turned so that no canvas larger than twice the preview is made.
Image8 upright_preview(const Image8& frame, double degrees);

// The image turned counter-clockwise by `degrees` (negative: clockwise) on a
// canvas enlarged to hold all of it. Multiples of 90 degrees are exact
// transpositions; other angles are resampled bilinearly with black corners.
Image8 rotate_expanded(const Image8& image, double degrees);

}  // namespace fathomly
