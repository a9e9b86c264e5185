#pragma once
// Sample making and output inspection for the installation self-test.
#include <filesystem>

namespace fathomly {

// The 0.5 s, 12 fps sample clip with a 440 Hz tone, made from the sample photo
// by the ffmpeg program. A non-zero exit fails, naming the command and its code.
void make_sample_video(const std::filesystem::path& photo, const std::filesystem::path& video);

// Fails unless the file is a TIFF of 16-bit unsigned samples whose first
// directory holds a non-empty ICC profile (tag 34675).
void check_tiff_export(const std::filesystem::path& path);

// Fails unless the file has an audio stream and exactly `frames` decodable
// frames in its first video stream.
void check_video_export(const std::filesystem::path& path, int frames);

}  // namespace fathomly
