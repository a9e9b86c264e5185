// Inputs the fuzz targets found; each must fail cleanly, without a leak
// (the sanitizer build checks that at exit).
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/photo.h"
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

}  // namespace
}  // namespace fathomly
