#pragma once
// Decoding TIFF photos (libtiff).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/image.h"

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

  // A single channel of samples wider than 16 bits or of floating point.
  bool single_channel_beyond_16_bits() const;
};

// What the samples of decoded pixels stand for.
enum class TiffColor {
  Rgb,   // 3 channels
  Cmyk,  // 4 channels, 0 = no ink
  Lab,   // 3 channels in Little CMS's CIELAB encoding (see SourcePixels::Lab)
};

template <class T>
struct TiffPixelsOf {
  Image<T> pixels;                // stored orientation
  std::optional<Image<T>> alpha;  // 1 channel, when an extra sample is alpha
  TiffColor color = TiffColor::Rgb;
};
using TiffPixels = TiffPixelsOf<std::uint8_t>;
using TiffPixels16 = TiffPixelsOf<std::uint16_t>;

// One TIFF held in memory. Failures are std::runtime_error with libtiff's text.
class TiffReader {
 public:
  explicit TiffReader(std::span<const std::uint8_t> file);  // reads the first directory
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  const TiffHeader& header() const { return header_; }

  // Decodes the first page of at most 8 bits per sample. Gray, RGB and
  // separated 4-ink samples, in strips or tiles, are read as stored: gray is
  // copied into three channels, 4-ink images stay CMYK, CIELAB stays CIELAB,
  // JPEG-compressed YCbCr comes out of libjpeg as RGB, and an alpha extra
  // sample is split off with the stored colors kept, also under zero alpha
  // (associated alpha is divided out). Gray and RGB under 8 bits and palettes
  // are expanded to 8-bit RGB from their stored samples, their alpha likewise.
  // Other layouts (LogLuv, uncompressed YCbCr...) use libtiff's RGBA conversion.
  TiffPixels decode();

  // The same for a page of more than 8 bits per sample: 16-bit samples keep
  // their depth; layouts that only libtiff's RGBA conversion reads come out
  // of it at 8 bits, widened (v * 257).
  TiffPixels16 decode16();

 private:
  template <class T>
  bool decode_samples(TiffPixelsOf<T>& out);
  bool decode_expanded(TiffPixels& out);
  TiffPixels decode_rgba();

  struct State;
  std::unique_ptr<State> state_;  // owned from the first statement, so a throwing constructor frees it
  TiffHeader header_;
};

class SourceFile;

// The width and height the first directory of a TIFF file declares, read by
// libtiff from the open file itself, so that a file too large to hold is
// judged by its header alone. Nothing when the directory states no size; fails
// with libtiff's text, as the decoder would, when it cannot be read at all.
std::optional<std::pair<long long, long long>> tiff_declared_size(SourceFile& file);

}  // namespace fathomly
