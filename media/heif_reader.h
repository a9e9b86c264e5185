#pragma once
// Decoding HEIF photos (HEIC, HIF) and AVIF photos (libheif). The one place
// where libheif's status codes become exceptions.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/image.h"

namespace fathomly {

// Whether the first bytes of a file (at least 12) are an ISO BMFF 'ftyp' box
// naming a HEIF or AVIF still-image brand.
bool looks_like_heif(std::span<const std::uint8_t> head);

struct HeifHeader {
  // Size of the primary image as it is shown: after its rotation, mirror and crop.
  int width = 0;
  int height = 0;
  int bits = 8;  // bits per sample of its luma (or of its first) channel
  bool has_alpha = false;
  // The ICC profile it carries; or, from its nclx color description when
  // that names anything other than sRGB, a profile made to match
  // (make_rgb_profile). Empty: the pixels are taken as sRGB.
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> exif;  // "Exif\0\0" then a TIFF structure; empty when absent
  std::vector<std::uint8_t> xmp;   // XMP packet; empty when absent
};

template <class T>
struct HeifPixelsOf {
  Image<T> rgb;                   // 3 channels, upright
  std::optional<Image<T>> alpha;  // 1 channel, when the image has alpha
};

// One HEIF file held in memory, which must outlive the reader. Only its
// primary image is read: thumbnails, depth and gain maps and other auxiliary
// images are not. Failures are ValueError for what the file is, and
// std::runtime_error with libheif's text for damaged data.
class HeifReader {
 public:
  explicit HeifReader(std::span<const std::uint8_t> file);  // parses the container
  ~HeifReader();
  HeifReader(const HeifReader&) = delete;
  HeifReader& operator=(const HeifReader&) = delete;

  const HeifHeader& header() const { return header_; }

  // The primary image with its transformations applied once, at 8 bits per
  // sample; deeper samples are rounded to the nearest 8-bit value.
  HeifPixelsOf<std::uint8_t> decode();
  // The same at 16 bits per sample, v × 65535 / (2^bits − 1) rounded.
  HeifPixelsOf<std::uint16_t> decode16();

 private:
  struct State;
  std::unique_ptr<State> state_;
  HeifHeader header_;
};

}  // namespace fathomly
