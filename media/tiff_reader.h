#pragma once
// Decoding TIFF photos (libtiff).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/image.h"

namespace fathomly {

struct TiffHeader {
  int width = 0;
  int height = 0;
  int directories = 1;  // pages in the main directory chain
  int samples_per_pixel = 1;
  int bits_per_sample = 8;        // the one value libtiff accepts for every sample
  int sample_format = 1;          // SAMPLEFORMAT_*
  int photometric = -1;           // PHOTOMETRIC_*; -1 when absent
  int orientation = 0;            // tag 274; 0 when absent
  std::vector<std::uint8_t> icc;  // tag 34675; empty when absent

  // A single channel of samples wider than 8 bits or of floating point.
  bool single_channel_beyond_8_bits() const;
};

struct TiffPixels {
  Image8 pixels;                // stored orientation; 3 channels (RGB) or 4 (CMYK, 0 = no ink)
  std::optional<Image8> alpha;  // 1 channel, when an extra sample is alpha
};

// One TIFF held in memory. Failures are std::runtime_error with libtiff's text.
class TiffReader {
 public:
  explicit TiffReader(std::span<const std::uint8_t> file);  // reads the first directory
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  const TiffHeader& header() const { return header_; }

  // Decodes the first page of at most 8 bits per sample. Gray is copied into
  // three channels, palettes are looked up, separated 4-ink images stay CMYK,
  // an alpha extra sample is split off with the stored colors kept (associated
  // alpha is divided out); other layouts use libtiff's RGBA conversion.
  TiffPixels decode();

 private:
  struct State;
  std::unique_ptr<State> state_;  // owned from the first statement, so a throwing constructor frees it
  TiffHeader header_;
};

}  // namespace fathomly
