#pragma once
// Writing 8-bit RGB images as baseline JPEG files with libjpeg.
#include <cstdint>
#include <filesystem>
#include <span>

#include "media/image.h"

namespace fathomly {

// Creates `path` (never replacing an existing file) holding `rgb` as a baseline
// JPEG: the standard quantization tables scaled for `quality`, no chroma
// subsampling (4:4:4). `exif`, when not empty, is the EXIF block for an APP1
// segment, with or without its leading "Exif\0\0" (added when missing); it must
// fit one segment. `icc_profile`, when not empty, goes into "ICC_PROFILE" APP2
// segments, split across several when it is larger than one can hold. An image
// with an alpha channel is refused: JPEG cannot hold one. Nothing is left at
// `path` when writing fails.
void write_jpeg(const std::filesystem::path& path, const Image8& rgb, std::span<const std::uint8_t> exif = {},
                std::span<const std::uint8_t> icc_profile = {}, int quality = 95);

}  // namespace fathomly
