#pragma once
// Decoding PNG photos (libpng).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/image.h"
#include "media/metadata.h"

namespace fathomly {

struct PngHeader {
  int width = 0;
  int height = 0;
  int bit_depth = 0;              // IHDR bit depth
  int color_type = 0;             // IHDR color type (PNG_COLOR_TYPE_*)
  bool transparency_key = false;  // a tRNS chunk
  std::uint32_t frames = 1;       // from an APNG acTL chunk; 1 without one
  std::vector<std::uint8_t> icc;  // decompressed iCCP profile; empty when absent
};

template <class T>
struct PngPixelsOf {
  Image<T> rgb;                    // 3 channels
  std::optional<Image<T>> alpha;   // 1 channel, when the image has alpha or a tRNS key
  std::vector<std::uint8_t> exif;  // eXIf chunk or EXIF text profile; empty when absent
  // XMP (iTXt "XML:com.adobe.xmp" or an XMP text profile), IPTC (an IPTC or
  // 8BIM text profile) and the other text chunks, in file order.
  SourceMetadata metadata;
};
using PngPixels = PngPixelsOf<std::uint8_t>;
using PngPixels16 = PngPixelsOf<std::uint16_t>;

// One PNG held in memory. Failures are std::runtime_error with libpng's text.
class PngReader {
 public:
  explicit PngReader(std::span<const std::uint8_t> file);  // reads up to the image data
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  const PngHeader& header() const { return header_; }

  // Decodes an image of at most 8 bits per sample: palette entries looked up,
  // gray copied into three channels, alpha (own channel, palette entries or the
  // transparent color: 0 where a pixel equals it exactly) split off unchanged.
  // The metadata, ICC profile included, costs at most METADATA_LIMIT bytes:
  // what would pass it is left out (a profile fails as one that cannot be
  // interpreted). Without `all_metadata` only the EXIF block is read, and no
  // other text chunk is inflated.
  PngPixels decode(bool all_metadata = true);

  // The same for an image of 16 bits per sample, whose samples keep their
  // full depth (in the machine's byte order).
  PngPixels16 decode16(bool all_metadata = true);

 private:
  template <class T>
  PngPixelsOf<T> decode_as(bool all_metadata);

  struct State;
  std::unique_ptr<State> state_;  // owned from the first statement, so a throwing constructor frees it
  PngHeader header_;
};

}  // namespace fathomly
