#pragma once
// Decoding JPEG photos (libjpeg-turbo).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/image.h"

namespace fathomly {

enum class JpegColor {
  Gray,
  Rgb,   // YCbCr or RGB coded
  Cmyk,  // CMYK or YCCK coded
};

struct JpegHeader {
  int width = 0;  // stored sides, before any scaling
  int height = 0;
  JpegColor color = JpegColor::Rgb;
  std::vector<std::uint8_t> exif;       // first APP1 "Exif\0\0" segment, prefix included; empty when absent
  std::vector<std::uint8_t> icc;        // APP2 ICC_PROFILE segments joined; empty when absent
  std::vector<std::uint8_t> xmp;        // first APP1 XMP packet, namespace removed; empty when absent
  std::vector<std::uint8_t> photoshop;  // APP13 "Photoshop 3.0" resources joined; empty when absent
};

// One JPEG held in memory. Failures are std::runtime_error with libjpeg's text;
// libjpeg's warnings of data ending early or missing are failures too, so a
// damaged file never decodes to a partly grey image.
class JpegReader {
 public:
  // Reads the header and the markers before the image data. Refuses a declared
  // size above the pixel limit or one the file is far too small to hold.
  explicit JpegReader(std::span<const std::uint8_t> file);
  ~JpegReader();
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  const JpegHeader& header() const { return header_; }

  // Output sides when decoding at scale eighths / 8 (1 to 8) in the DCT domain.
  void scaled_size(int eighths, int& width, int& height) const;

  // Decodes once, at scale eighths / 8, stored orientation. Gray and RGB give
  // 3 channels (RGB); CMYK gives 4 channels with 0 meaning no ink (Adobe's
  // inverted CMYK is turned back).
  Image8 decode(int eighths = 8);

  // The same in two steps, for a caller that works on rows as they arrive:
  // `prepare` returns the image to fill (output size and channels), its
  // samples unset (zero in an image larger than kLargestKeptSampleBlock);
  // `read` fills every one or raises and, for 3-channel output,
  // calls `rows_done(n)` whenever its first n rows are final. Call each once,
  // in this order.
  Image8 prepare(int eighths = 8);
  void read(Image8& image, const std::function<void(int rows)>& rows_done = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
  JpegHeader header_;
};

}  // namespace fathomly
