#pragma once
// RAW development with LibRaw into upright 16-bit sRGB.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/image.h"
#include "base/progress.h"

namespace fathomly {

// What LibRaw knows of a RAW photo beyond its pixels.
struct RawDetails {
  // The lens's model name: the EXIF LensModel as LibRaw reads it, else the
  // name it finds in the maker notes; empty when it knows neither.
  std::string lens;
  // LibRaw met damaged data inside the file (a stray marker, a bad code) and
  // developed on past it, as RAW viewers show such a file: the picture may be
  // wrong from that place on. Data ending early fails the development instead.
  bool damaged_data = false;
};

// Reports 0.0 "Reading RAW photo", 0.25 "Developing RAW photo", 1.0 "RAW photo developed".
// Outside Windows, the file is first identified by the RAW checking program
// (fathomly-raw-check, installed with this program), which this call starts
// and waits for: a file that kills the decoder's parser fails as damaged
// instead of ending the caller's process, and one whose identification
// outlasts raw_identification_time_limit is refused (the program is killed)
// instead of blocking the caller. Fails with ValueError when the checking
// program is missing.
// With `details`, also fills it in.
Image16 load_raw(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress = {},
                 RawDetails* details = nullptr);

// The first step of load_raw alone: the file is identified (by the checking
// program first, as there) and its declared sizes checked, without unpacking
// or developing anything. Fails as load_raw would at that step, with
// ValueError "The file is empty." for an empty file.
void check_raw_header(const std::filesystem::path& path, const CancelToken& cancel);

// How long identifying a RAW file of `size` bytes may take: 30 s, and one
// second more for every 8 MiB of the file.
std::chrono::milliseconds raw_identification_time_limit(std::uintmax_t size);

// The RAW checking program's work: the decoder identifies the RAW file open
// as `source` (which this call closes), in this process, and whatever it
// concludes is dropped. Returning at all is the result; a damaged file may
// instead end the process.
void identify_raw_here(std::FILE* source);

// For tests only (not thread-safe): replaces the time limit and the checking
// program (nothing: the usual one again), so that a test can make the
// identification hang or crash.
void set_raw_identification_for_testing(std::optional<std::chrono::milliseconds> time_limit,
                                        std::optional<std::filesystem::path> checking_program);

// 8-bit preview frame of a developed image, resampled per channel in floating point.
Image8 raw_thumbnail(const Image16& rgb, int edge = 720);

}  // namespace fathomly
