#pragma once
// Decoding WebP photos (libwebp and its demux library).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/image.h"

namespace fathomly {

struct WebpHeader {
  int width = 0;
  int height = 0;
  int frames = 1;
  bool has_alpha = false;
  std::vector<std::uint8_t> icc;   // ICCP chunk; empty when absent
  std::vector<std::uint8_t> exif;  // EXIF chunk; empty when absent
  std::vector<std::uint8_t> xmp;   // XMP chunk; empty when absent
};

struct WebpPixels {
  Image8 rgb;                   // 3 channels
  std::optional<Image8> alpha;  // 1 channel, when the image has alpha
};

// One WebP held in memory. Failures are std::runtime_error.
class WebpReader {
 public:
  explicit WebpReader(std::span<const std::uint8_t> file);  // reads the container
  const WebpHeader& header() const { return header_; }
  // Decodes the (first and only) frame; colors under transparent pixels are kept.
  WebpPixels decode() const;

 private:
  std::span<const std::uint8_t> file_;
  WebpHeader header_;
};

}  // namespace fathomly
