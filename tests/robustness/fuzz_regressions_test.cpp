// Inputs the fuzz targets found; each must fail cleanly, without a leak
// (the sanitizer build checks that at exit).
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/cancel.h"
#include "media/photo.h"
#include "media/video.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

std::string le16(unsigned v) { return {static_cast<char>(v & 255), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 255);
  return s;
}

// A little-endian TIFF whose only directory states the given width and height.
std::string tiff_with_size(std::uint32_t width, std::uint32_t height) {
  struct Entry {
    unsigned tag, type;
    std::uint32_t value;
  };
  const std::vector<Entry> entries = {{256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                      {273, 4, 8},     {277, 3, 1},      {278, 4, 1}, {279, 4, 1}};
  std::string b = "II*" + std::string(1, '\0') + le32(16) + std::string(8, '\0') + le16(entries.size());
  for (const auto& e : entries)
    b += le16(e.tag) + le16(e.type) + le32(1) + (e.type == 3 ? le16(e.value) + le16(0) : le32(e.value));
  return b + le32(0);
}

TEST(FuzzRegressions, ATiffWiderThanAnyImageFailsWithASentenceAndFreesTheDecoder) {
  testing::TempDir dir;
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{0x90000000u, 1u}, {1u, 0x90000000u}}) {
    const auto path = dir / "wide.tif";
    testing::write_file(path, tiff_with_size(width, height));
    try {
      load_photo(path);
      FAIL() << "a " << width << " x " << height << " TIFF loaded";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_FALSE(message.empty());
      EXPECT_EQ(message.back(), '.') << message;
    }
  }
}

// MPEG-4 and MPEG-2 video carry their colour primaries, transfer and matrix as
// any byte, and FFmpeg passes codes that name nothing on unchecked: they read as
// "not HDR" and are decoded like unspecified ones.
TEST(FuzzRegressions, VideoColourCodesThatNameNothingAreReadWithoutUndefinedBehaviour) {
  testing::TempDir dir;
  // What the fuzzer found, minimized: an MPEG-4 visual object header, a VOP and a VOL.
  const unsigned char minimized[] = {0x00, 0x00, 0x01, 0xb5, 0x14, 0xf5, 0x00, 0x00, 0x01,
                                     0xb6, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x01, 0x01};
  testing::write_file(dir / "found.m4v", std::string(std::begin(minimized), std::end(minimized)));
  CancelToken never;
  try {
    const VideoInfo info = inspect_video(dir / "found.m4v");
    (void)sample_video(dir / "found.m4v", info, never);
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.back(), '.') << message;
  }

  // A whole clip whose sequence display extension says 232, 233 and 234.
  testing::make_clip(dir / "colour.mpg",
                     {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=6", "-t", "1", "-c:v", "mpeg2video",
                      "-color_primaries", "232", "-color_trc", "233", "-colorspace", "234"});
  const VideoInfo info = inspect_video(dir / "colour.mpg");
  EXPECT_FALSE(sample_video(dir / "colour.mpg", info, never).empty());
}

}  // namespace
}  // namespace fathomly
