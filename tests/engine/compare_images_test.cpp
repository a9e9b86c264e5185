// The full-size pictures of the compare window.
#include "engine/compare_images.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "color/lattice.h"
#include "engine/engine.h"
#include "media/photo.h"
#include "media/png_writer.h"
#include "media/video.h"
#include "tests/support/images.h"
#include "tests/support/test_support.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder, a default engine and an unset token.
class CompareImagesTest : public ::testing::Test {
 protected:
  TempDir dir;
  Engine engine;
  CancelToken cancel;
};

// A full-size read returns the exact pixels written, with no deep copy for an 8-bit file.
// Correcting it must equal apply_correction on the whole scene for four adjustment sets covering
// both models.
TEST_F(CompareImagesTest, APhotoIsReadAtFullSizeAndCorrectedAsTheWholePictureWouldBe) {
  // Taller than one band, and larger than a preview frame.
  const Image8 scene = fixtures::underwater_scene(900, 700, 3);
  const fs::path file = dir / "reef.png";
  write_png(file, scene);
  const AnalysisPtr analysis = engine.analyze(file, cancel);
  // The preview is scaled down to at most 720 wide, so the full-size read cannot reuse it.
  ASSERT_LE(analysis->preview.width, 720);

  const FullSizeSource source = read_full_size(file, *analysis, cancel);
  EXPECT_EQ(source.original, scene);
  EXPECT_FALSE(source.deep.has_value());
  for (const Adjustments& adjustments :
       {Adjustments{}, Adjustments{0.6, 0.0, 0.4, Model::Standard}, Adjustments{1.0, 0.8, 0.0, Model::Standard},
        Adjustments{1.0, 0.0, 0.0, Model::Physical}}) {
    // Exact equality: correcting band by band must give the same bytes as correcting the whole
    // picture at once.
    EXPECT_EQ(correct_full_size(source, plan(analysis->profile, adjustments), cancel),
              apply_correction(scene, plan(analysis->profile, adjustments)));
  }
}

// A 16-bit PNG keeps its 16 bits in deep and is shown as the 8-bit reduction. Its correction goes
// through the cube at full depth and is reduced only afterwards.
TEST_F(CompareImagesTest, ASixteenBitPhotoIsCorrectedAtItsOwnDepthAndShownAtEight) {
  Image16 deep = fixtures::random_image<std::uint16_t>(120, 90, 5);
  const fs::path file = dir / "deep.png";
  write_png(file, deep);
  const AnalysisPtr analysis = engine.analyze(file, cancel);
  const FullSizeSource source = read_full_size(file, *analysis, cancel);
  ASSERT_TRUE(source.deep.has_value());
  EXPECT_EQ(*source.deep, deep);
  EXPECT_EQ(source.original, reduce_to_8_bits(deep));
  const Adjustments adjustments{1.0, 0.7, 0.2, Model::Standard};
  EXPECT_EQ(correct_full_size(source, plan(analysis->profile, adjustments), cancel),
            reduce_to_8_bits(apply_cube(deep, make_recovery_cube(plan(analysis->profile, adjustments)))));
}

TEST_F(CompareImagesTest, AVideoGivesItsMiddleSampledFrameAtTheVideosSizeAsThePreviewShowsIt) {
  // An HLG clip's frame is turned into SDR as its preview frames and its copy
  // are: without that, the full-size frame would not be the picture the
  // preview shows.
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"sdr.mp4", {"-f", "lavfi", "-i", "testsrc=size=800x600:rate=10", "-t", "4", "-pix_fmt", "yuv420p"}},
      {"hlg.mov",
       {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "4", "-pix_fmt", "yuv420p10le", "-c:v", "libx265",
        "-x265-params", "log-level=error", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace",
        "bt2020nc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = dir / c.name;
    make_clip(clip, c.args);
    const AnalysisPtr analysis = engine.analyze(clip, cancel);
    ASSERT_TRUE(analysis->video.has_value());
    const FullSizeSource source = read_full_size(clip, *analysis, cancel);
    EXPECT_EQ(source.original.width, analysis->video->width);
    EXPECT_EQ(source.original.height, analysis->video->height);
    // The frame comes from the middle sample time; with an even count, index size / 2 picks the
    // later of the two middle times.
    const std::vector<double> times = sample_times(analysis->video->duration);
    EXPECT_EQ(source.original, video_frame(clip, *analysis->video, times[times.size() / 2], cancel));
    // Its preview frame is the same picture, made smaller.
    EXPECT_EQ(thumbnail(source.original), analysis->preview);
  }
}

// A set token makes both read_full_size and correct_full_size throw Cancelled; the source is read
// first with the unset token, so the correction has input.
TEST_F(CompareImagesTest, ASetTokenStopsTheReadAndTheCorrection) {
  const fs::path file = dir / "reef.png";
  write_png(file, fixtures::underwater_scene(64, 64, 1));
  const AnalysisPtr analysis = engine.analyze(file, cancel);
  const FullSizeSource source = read_full_size(file, *analysis, cancel);
  CancelToken stop;
  stop.set();
  EXPECT_THROW(read_full_size(file, *analysis, stop), Cancelled);
  EXPECT_THROW(correct_full_size(source, plan(analysis->profile, {}), stop), Cancelled);
}

}  // namespace
}  // namespace fathomly::testing
