#pragma once
// The floor the folder benchmarks compare a conversion with: libjpeg-turbo
// decoding a JPEG straight from its file into one RGB buffer, and encoding
// such a buffer at quality 95 with 4:4:4 sampling, as
// `djpeg FILE | cjpeg -quality 95 -sample 1x1` would.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace fathomly::bench {

struct FloorPixels {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgb;  // rows of width × 3 bytes, top to bottom
};

// Throws std::runtime_error when the file cannot be opened.
FloorPixels floor_decode_jpeg(const std::filesystem::path& source);
void floor_encode_jpeg(const FloorPixels& pixels, const std::filesystem::path& target);

}  // namespace fathomly::bench
