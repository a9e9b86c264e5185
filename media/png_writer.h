#pragma once
// Writing 8-bit and 16-bit RGB and RGBA images as PNG files with libpng.
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/image.h"
#include "media/metadata.h"

namespace fathomly {

// zlib's own default level, used where no level is asked for.
inline constexpr int PNG_DEFAULT_COMPRESSION = -1;

// Creates `path` (never replacing an existing file) holding `image`, which has 3
// (RGB) or 4 (RGBA) channels, as an 8-bit PNG compressed at zlib level
// `compression_level` (0-9, or PNG_DEFAULT_COMPRESSION). `exif`, when not empty,
// goes into an eXIf chunk, with or without its leading "Exif\0\0"; `icc_profile`,
// when not empty, into an iCCP chunk. `extra.xmp`, when not empty, goes into an
// iTXt "XML:com.adobe.xmp" chunk, `extra.iptc` into a zTXt "Raw profile type
// iptc" chunk (a Photoshop IPTC resource in hexadecimal, as Exiv2 and ImageMagick
// write it), and `extra.text` into text chunks of their own kinds; a text chunk
// whose keyword PNG does not allow is left out. Nothing is left at `path` when
// writing fails.
void write_png(const std::filesystem::path& path, const Image8& image, std::span<const std::uint8_t> exif = {},
               std::span<const std::uint8_t> icc_profile = {}, int compression_level = 4,
               const ExtraMetadata& extra = {});

// The same for an RGB image and a separate alpha plane of its size (1 channel),
// written as RGBA without building a four-channel copy of the image.
void write_png(const std::filesystem::path& path, const Image8& rgb, const Image8& alpha,
               std::span<const std::uint8_t> exif = {}, std::span<const std::uint8_t> icc_profile = {},
               int compression_level = 4, const ExtraMetadata& extra = {});

// The same two forms for 16-bit samples, written as a PNG of 16 bits per sample.
void write_png(const std::filesystem::path& path, const Image16& image, std::span<const std::uint8_t> exif = {},
               std::span<const std::uint8_t> icc_profile = {}, int compression_level = 4,
               const ExtraMetadata& extra = {});
void write_png(const std::filesystem::path& path, const Image16& rgb, const Image16& alpha,
               std::span<const std::uint8_t> exif = {}, std::span<const std::uint8_t> icc_profile = {},
               int compression_level = 4, const ExtraMetadata& extra = {});

}  // namespace fathomly
