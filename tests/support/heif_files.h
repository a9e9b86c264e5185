#pragma once
// HEIF and AVIF photo files written with libheif's own encoders (x265, aom),
// so that the HEIF loader is never checked against our own writer.
#include <optional>

#include "base/image.h"
#include "tests/support/photo_files.h"

namespace fathomly::fixtures {

struct HeifNclx {
  int primaries = 1;  // ITU-T H.273 code points
  int transfer = 13;
  int matrix = 6;
  bool full_range = true;
};

struct HeifSpec {
  bool av1 = false;                // AVIF (aom) instead of HEIC (x265)
  int bits = 8;                    // 8, 10 or 12; samples above 8 bits are taken from 16-bit input
  int quality = 95;                // lossy quality, 0..100
  int orientation = 1;             // EXIF-style orientation written as irot/imir boxes
  Bytes icc{};                     // a 'prof' color box
  std::optional<HeifNclx> nclx{};  // an 'nclx' color box
  Bytes exif{};                    // a TIFF structure ("Exif\0\0" optional), stored as an Exif item
  Bytes xmp{};
};

// `rgb` has 3 channels; `alpha`, when given, 1. For `bits` above 8 the 16-bit
// samples are reduced to `bits` (v >> (16 - bits)).
Bytes heif_bytes(const Image16& rgb, const std::optional<Image16>& alpha, const HeifSpec& spec);
Bytes heif_bytes(const Image8& rgb, const HeifSpec& spec = {});

}  // namespace fathomly::fixtures
