#pragma once
// Synthetic media used by the installation self-test and by the tests.
#include <filesystem>

#include "base/image.h"

namespace fathomly {

// The 160 x 120 greenish gradient: column 0 (25, 75, 52), column 159 (110, 190, 140).
Image8 sample_photo_pixels();
// Writes sample_photo_pixels() as PNG.
void create_sample_photo(const std::filesystem::path& path);
// A small synthetic DNG that LibRaw develops like a camera's: 160 x 120.
void create_sample_dng(const std::filesystem::path& path, int orientation = 1);
// The same sensor picture and tags at another size (at least 2 x 2): column x
// holds floor(1400 + x * 10600 / (width - 1)), the last 12000, red sites halved.
// Fails with FileExistsError when `path` exists; never leaves a partial file.
void create_synthetic_dng(const std::filesystem::path& path, int width, int height, int orientation = 1);

}  // namespace fathomly
