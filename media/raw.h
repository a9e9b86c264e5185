#pragma once
// RAW development with LibRaw into upright 16-bit sRGB.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "media/cancel.h"
#include "media/image.h"
#include "media/progress.h"

namespace fathomly {

// Reports 0.0 "Reading RAW photo", 0.25 "Developing RAW photo", 1.0 "RAW photo developed".
// Outside Windows, the file is first identified in a forked child process,
// which this call waits for and reaps: a file that kills the decoder's parser
// fails as damaged instead of ending the caller's process, and one whose
// identification outlasts raw_identification_time_limit is refused (the child
// is killed) instead of blocking the caller.
Image16 load_raw(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress = {});

// How long identifying a RAW file of `size` bytes may take: 30 s, and one
// second more for every 8 MiB of the file.
std::chrono::milliseconds raw_identification_time_limit(std::uintmax_t size);

// For tests only (not thread-safe): replaces the time limit (nothing: the one
// above again) and runs `before_identifying` in the child before it identifies
// the file, so that a test can make the identification hang.
void set_raw_identification_for_testing(std::optional<std::chrono::milliseconds> time_limit,
                                        std::function<void()> before_identifying);

// 8-bit preview frame of a developed image, resampled per channel in floating point.
Image8 raw_thumbnail(const Image16& rgb, int edge = 720);

}  // namespace fathomly
