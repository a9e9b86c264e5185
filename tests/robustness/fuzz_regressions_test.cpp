// Inputs the fuzz targets found; each must fail cleanly, without a leak
// (the sanitizer build checks that at exit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/errors.h"
#include "media/photo.h"
#include "media/raw.h"
#include "media/thumbnail.h"
#include "media/video.h"
#include "platform/tests/processes.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

std::string le16(unsigned v) { return {static_cast<char>(v & 255), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 255);
  return s;
}

// A little-endian 8-bit gray TIFF whose only directory states the given width
// and height, with `strip` as its one strip of samples (one byte at offset 8
// when none is given).
std::string gray_tiff(std::uint32_t width, std::uint32_t height, const std::string& strip = {}) {
  struct Entry {
    unsigned tag, type;
    std::uint32_t value;
  };
  constexpr std::uint32_t directory = 16, entry_count = 9;
  const std::uint32_t data = strip.empty() ? 8 : directory + 2 + 12 * entry_count + 4;
  const std::uint32_t data_size = strip.empty() ? 1 : static_cast<std::uint32_t>(strip.size());
  const std::vector<Entry> entries = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                      {259, 3, 1},     {262, 3, 1},      {273, 4, data},
                                      {277, 3, 1},     {278, 4, height}, {279, 4, data_size}};
  std::string b = "II*" + std::string(1, '\0') + le32(directory) + std::string(8, '\0') + le16(entries.size());
  for (const auto& e : entries)
    b += le16(e.tag) + le16(e.type) + le32(1) + (e.type == 3 ? le16(e.value) + le16(0) : le32(e.value));
  return b + le32(0) + strip;
}

TEST(FuzzRegressions, ATiffWiderThanAnyImageFailsWithASentenceAndFreesTheDecoder) {
  testing::TempDir dir;
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{0x90000000u, 1u}, {1u, 0x90000000u}}) {
    const auto path = dir / "wide.tif";
    testing::write_file(path, gray_tiff(width, height));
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

// The fuzzer's slowest input was an 826-byte TIFF of 3 x 3,596,543 pixels,
// whose preview frame took seconds: libswscale prepared a filter 15,000 taps
// wide for each of the 720 output rows. The same shape, dark above and light below.
TEST(FuzzRegressions, ALongThinPhotoGetsItsPreviewFrame) {
  testing::TempDir dir;
  constexpr std::uint32_t height = 3596543;
  std::string samples(3 * std::size_t{height}, static_cast<char>(220));
  std::fill_n(samples.begin(), 3 * std::size_t{height / 2}, static_cast<char>(20));
  testing::write_file(dir / "thin.tif", gray_tiff(3, height, samples));
  const Image8 frame = thumbnail(load_photo(dir / "thin.tif").photo);
  ASSERT_EQ((Size{frame.width, frame.height}), (Size{1, 720}));
  EXPECT_EQ(frame.at(100, 0, 0), 20);
  EXPECT_EQ(frame.at(620, 0, 2), 220);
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

// LibRaw's own parser dies on these, while identifying the file: a CFA pattern
// entry of 36 bytes at offset 0 reads out of bounds (SIGSEGV), and a Hasselblad
// model name of 64 characters or more overflows a buffer, which the C library's
// fortify check turns into an abort. The fuzzer found them in mutated DNGs;
// these are their minimal forms. Each must be refused with the damaged-RAW
// sentence, and the process that checked it must be gone.
std::string tiff_with_one_directory(const std::vector<std::string>& entries, const std::string& data) {
  std::string b = "II*" + std::string(1, '\0') + le32(8) + le16(entries.size());
  for (const auto& e : entries) b += e;
  return b + le32(0) + data;
}

std::string entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
  return le16(tag) + le16(type) + le32(count) + le32(value);
}

TEST(FuzzRegressions, RawFilesThatCrashTheDecodersParserAreRefusedAsDamaged) {
  const std::string model(70, 'x');
  const std::uint32_t strings = 8 + 2 + 2 * 12 + 4;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cfa-pattern", tiff_with_one_directory({entry(33422, 0, 36, 0)}, std::string(64, '\0'))},
      {"hasselblad-model",
       tiff_with_one_directory({entry(271, 2, 11, strings), entry(272, 2, model.size() + 1, strings + 11)},
                               std::string("Hasselblad") + '\0' + model + '\0')},
  };
  testing::TempDir dir;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto path = dir / (std::string(name) + ".dng");
    testing::write_file(path, bytes);
    try {
      load_raw(path, CancelToken());
      ADD_FAILURE() << "the file was developed";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(),
                   "Cannot decode this RAW photo; it may be damaged or unsupported: "
                   "Corrupted data or unexpected EOF");
    }
    EXPECT_TRUE(testing::child_processes().empty());
  }
}

// A 574-byte PNG from the fuzzer declared an eXIf chunk of 1.7 GB before its
// image data: libpng reserved the whole declared length before finding the
// file too short, which took seconds where the memory had to be filled. The
// file now fails as it did, without that reservation (measured in a child, so
// that no earlier test's peak hides it).
TEST(FuzzRegressions, APngChunkLongerThanTheFileFailsWithoutReservingItsLength) {
  testing::TempDir dir;
  using fixtures::Bytes;
  const Bytes valid = fixtures::png_bytes(4, 2, Bytes(4 * 2 * 3, 0x40), {});
  const std::uint32_t declared = 1734672434;
  Bytes file(valid.begin(), valid.begin() + 33);  // signature and IHDR
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(declared >> shift));
  for (const char c : std::string("eXIf")) file.push_back(static_cast<std::uint8_t>(c));
  file.insert(file.end(), valid.begin() + 33, valid.end());
  const auto path = dir / "long-chunk.png";
  fixtures::write_bytes(path, file);

  if (!platform::testing::can_run_in_copy() || !platform::testing::address_space_peak())
    GTEST_SKIP() << "the peak is measured in a copy of this program (fork), from the system's own count";
  const std::optional<int> code = platform::testing::run_in_copy([&] {
    const std::uint64_t before = platform::testing::address_space_peak().value_or(0);
    try {
      load_photo(path);
      return 2;
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) != "The PNG file ends before its image data is complete.") return 3;
    }
    return platform::testing::address_space_peak().value_or(0) - before > (std::uint64_t{512} << 20) ? 4 : 0;
  });
  EXPECT_EQ(code, 0) << "2: it loaded; 3: another message; 4: the declared length was reserved";
}

}  // namespace
}  // namespace fathomly
