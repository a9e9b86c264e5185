#pragma once
// Sizes a decoder may be asked to allocate for, checked before allocating.
#include <cstdint>

namespace fathomly {

// The largest photo this version opens, in pixels (500 megapixels).
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::uint64_t kMaxPhotoPixels = 500'000'000;
#else
// Fuzzing looks for faults in damaged headers and data, not in large photos,
// whose decoding takes seconds under the sanitizers; the paths are the same.
inline constexpr std::uint64_t kMaxPhotoPixels = 4'000'000;
#endif

// Refuses (ValueError) a declared size that is empty or above kMaxPhotoPixels.
void check_declared_size(long long width, long long height);

// Raises the ValueError for a declared size the file is too small to hold.
[[noreturn]] void throw_inconsistent_size(long long width, long long height);

}  // namespace fathomly
