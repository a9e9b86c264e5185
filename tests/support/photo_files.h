#pragma once
// Photo files written with libjpeg, libpng, libtiff and libwebp directly, so
// that the loaders are never checked against our own writers, and read back
// with those libraries to check what our writers made.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/image.h"

namespace fathomly::fixtures {

using Bytes = std::vector<std::uint8_t>;

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_bytes(const std::filesystem::path& path);

// ---------------------------------------------------------------- JPEG

struct JpegSpec {
  int quality = 95;
  Bytes exif{};  // APP1 payload, "Exif\0\0" included
  Bytes icc{};
  J_COLOR_SPACE input = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  bool adobe_marker = false;      // CMYK only: write Adobe's APP14 (then store inverted inks)
  bool progressive = false;
};

// `image` has 3 channels (RGB), 1 (gray) or 4 (CMYK samples as stored).
Bytes jpeg_bytes(const Image8& image, const JpegSpec& spec = {});

// ---------------------------------------------------------------- PNG

struct PngSpec {
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  std::vector<png_color> palette;
  Bytes palette_alpha;              // tRNS for a palette
  std::optional<png_color_16> key;  // tRNS for gray or RGB
  Bytes icc{};
  Bytes exif;                          // eXIf chunk (without the "Exif\0\0" prefix)
  Bytes exif_text;                     // an EXIF profile in a "Raw profile type exif" text chunk
  std::uint32_t animation_frames = 0;  // an acTL chunk when not 0
  bool interlaced = false;
};

// `samples` holds the rows as the PNG stores them (16-bit samples big-endian).
Bytes png_bytes(int width, int height, std::span<const std::uint8_t> samples, const PngSpec& spec);

Bytes png_rgb(const Image8& image, PngSpec spec = {});

// The pixels of a PNG file as libpng reads them, as RGB (3 channels) or RGBA (4).
Image8 decode_png(const std::filesystem::path& path, int channels);

// ---------------------------------------------------------------- TIFF

struct TiffSpec {
  int bits = 8;
  int samples = 3;
  int photometric = PHOTOMETRIC_RGB;
  int sample_format = SAMPLEFORMAT_UINT;
  int extra_alpha = 0;  // EXTRASAMPLE_* of a last extra sample, 0 for none
  int orientation = 0;  // 0: no tag
  Bytes icc{};
  int pages = 1;
  int compression = COMPRESSION_NONE;
  bool planar = false;
  std::vector<std::uint16_t> colormap;  // palette: 3 * 2^bits entries (red, green, blue blocks)
  int tile = 0;                         // tiles of tile x tile pixels (a multiple of 16) instead of strips
};

// `samples` holds the pixel samples of one page, chunky order; samples under 8
// bits packed from each byte's highest bit, every row starting on a byte.
// JPEG-compressed YCbCr takes RGB samples.
void write_tiff(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> samples,
                const TiffSpec& spec);

// ---------------------------------------------------------------- WebP

struct WebpSpec {
  Bytes icc{};
  Bytes exif;
  int frames = 1;  // more than one: an animation of that many frames
};

// `image` has 3 (RGB) or 4 (RGBA) channels; lossless, so colors are exact.
Bytes webp_bytes(const Image8& image, const WebpSpec& spec = {});

}  // namespace fathomly::fixtures
