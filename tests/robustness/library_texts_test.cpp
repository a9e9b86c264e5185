// What the decoding libraries say reaches the user only after a sentence of
// ours, and never on standard error by itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "media/photo.h"
#include "media/video.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Returns the exception's text, or "(loaded)" when the photo loads.
std::string failure_of(const fs::path& photo) {
  try {
    load_photo(photo);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(loaded)";
}

// A 32-bit floating-point RGB TIFF must be refused with the fixed 8-bit sentence rather than a
// decoder's text.
TEST(PhotoRefusals, AFloatingPointRgbTiffIsRefusedWithTheEightBitSentence) {
  TempDir dir;
  fixtures::TiffSpec spec;
  spec.bits = 32;
  spec.sample_format = SAMPLEFORMAT_IEEEFP;
  const std::vector<float> samples(8 * 4 * 3, 0.5f);
  fixtures::write_tiff(dir / "float.tiff", 8, 4,
                       std::span(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 4), spec);
  EXPECT_EQ(failure_of(dir / "float.tiff"), "This version supports 8-bit photos only.");
}

TEST(PhotoRefusals, ADamagedTiffFailsWithOurSentenceBeforeLibtiffsText) {
  TempDir dir;
  const Image8 pixels = testing::varied_pixels(64, 32, 1);
  fixtures::write_tiff(dir / "whole.tiff", 64, 32, pixels.data, {});
  // The image data cut short: its strip cannot be read whole.
  fixtures::Bytes bytes = fixtures::read_bytes(dir / "whole.tiff");
  std::string text = failure_of(dir / "whole.tiff");
  // The whole file must load, so the failure below comes from the cut alone.
  ASSERT_EQ(text, "(loaded)");
  // The first directory of this writer's files follows the image data.
  bytes.erase(bytes.begin() + 8 + 64 * 16 * 3, bytes.begin() + 8 + 64 * 32 * 3);
  fixtures::write_bytes(dir / "cut.tiff", bytes);
  text = failure_of(dir / "cut.tiff");
  // A prefix check: rfind from position 0 finds the sentence only at the start.
  EXPECT_EQ(text.rfind("This TIFF photo is damaged or stored in a way that cannot be read (libtiff: ", 0), 0u) << text;
}

// A song whose only video stream is an attached cover picture must be refused as having no video.
TEST(VideoProbe, CoverArtIsNoVideoStream) {
  TempDir dir;
  fixtures::write_bytes(dir / "cover.png", fixtures::png_rgb(testing::varied_pixels(16, 16, 2)));
  testing::make_clip(dir / "song.mp4",
                     {"-f", "lavfi", "-i", "sine=duration=1", "-i", (dir / "cover.png").string(), "-map", "0:a", "-map",
                      "1:v", "-c:a", "aac", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic"});
  try {
    inspect_video(dir / "song.mp4");
    FAIL() << "probed as a video";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "No video stream was found.");
  }
}

// A truncated MP4 must still fail with our exception, while nothing reaches standard error during
// the probe.
TEST(VideoProbe, FfmpegsOwnMessagesStayOffStandardError) {
  TempDir dir;
  testing::make_clip(dir / "clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=4", "-t", "1"});
  fixtures::Bytes bytes = fixtures::read_bytes(dir / "clip.mp4");
  bytes.resize(bytes.size() / 2);  // the index at the end is gone
  fixtures::write_bytes(dir / "cut.mp4", bytes);
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(inspect_video(dir / "cut.mp4"), std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace fathomly
