// Videos whose containers or frames ask for far more than their files hold:
// sample tables claiming millions of samples, and long thin frames turned by
// an angle that would fill a canvas of their length squared.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "media/thumbnail.h"
#include "media/video.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using testing::TempDir;

std::uint64_t peak_memory() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

void put_be32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Every offset of `type` (a box's four-letter type) in `bytes`.
std::vector<std::size_t> boxes(const Bytes& bytes, const char* type) {
  std::vector<std::size_t> at;
  for (std::size_t i = 4; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, type, 4) == 0) at.push_back(i - 4);
  return at;
}

TEST(ContainerBombs, ASampleTableClaimingMillionsOfSamplesIsRefusedWithoutReservingThem) {
  TempDir dir;
  const fs::path clip = dir / "clip.mp4";
  // Four tracks, as in the probe that found it: each claims 89 million samples.
  testing::make_clip(clip, {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=4", "-t", "1", "-map", "0:v", "-map", "0:v",
                            "-map", "0:v", "-map", "0:v", "-c:v", "mjpeg"});
  Bytes bytes = fixtures::read_bytes(clip);
  const auto tables = boxes(bytes, "stsz");
  ASSERT_EQ(tables.size(), 4u);
  for (const std::size_t stsz : tables) {
    put_be32(bytes, stsz + 12, 100);         // one sample size for all: no table to read
    put_be32(bytes, stsz + 16, 89'000'000);  // sample count
  }
  fixtures::write_bytes(clip, bytes);
  ASSERT_LT(bytes.size(), std::size_t{64} << 10);

  const std::uint64_t before = peak_memory();
  const auto start = std::chrono::steady_clock::now();
  try {
    inspect_video(clip);
    FAIL() << "the clip was opened";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The video's container claims more frames than its file can hold; the file is damaged.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_LT(peak_memory() - before, std::uint64_t{400} << 20);
}

TEST(ContainerBombs, ALongThinFrameTurnedByAnAngleIsReducedBeforeItIsTurned) {
  // 24000 x 12 turned by 45 degrees: turned first, a canvas of 17000 pixels a
  // side (870 MB) would be made, then reduced to 720 a side.
  Image8 frame(24000, 12);
  for (std::size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<std::uint8_t>(40 + i % 3 * 60);
  const std::uint64_t before = peak_memory();
  const Image8 preview = upright_preview(frame, 45.0);
  EXPECT_LT(peak_memory() - before, std::uint64_t{100} << 20);
  // As big as the turned frame's own preview: the canvas's square, 720 a side.
  EXPECT_EQ(preview.width, 720);
  EXPECT_EQ(preview.height, 720);

  // A quarter turn keeps the exact sizes of a turned preview: 1920 x 1080
  // turned by -90 degrees gives 405 x 720.
  const Image8 phone = upright_preview(Image8(1920, 1080), -90.0);
  EXPECT_EQ(phone.width, 405);
  EXPECT_EQ(phone.height, 720);
}

}  // namespace
}  // namespace fathomly
