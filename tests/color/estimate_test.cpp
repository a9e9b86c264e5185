#include "color/estimate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "base/errors.h"

namespace fathomly {
namespace {

using Rgb = std::array<int, 3>;

const char* kFewColors = "Few distinct colors detected; check the preview before exporting.";

Image8 uniform(Rgb rgb, int width = 16, int height = 16) {
  Image8 image(width, height);
  for (std::size_t i = 0; i < image.pixel_count(); ++i)
    for (int c = 0; c < 3; ++c) image.data[3 * i + c] = static_cast<std::uint8_t>(rgb[c]);
  return image;
}

// The installation self-test's sample photo: every row runs linearly from
// (25, 75, 52) to (110, 190, 140), values truncated.
Image8 sample_photo() {
  Image8 image(160, 120);
  const Rgb from{25, 75, 52}, to{110, 190, 140};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      for (int c = 0; c < 3; ++c)
        image.at(y, x, c) = static_cast<std::uint8_t>(from[c] + (to[c] - from[c]) * x / 159.0);
  return image;
}

TEST(ProfileEstimation, AnEmptySequenceFails) {
  try {
    estimate({});
    FAIL() << "no exception";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "No usable image samples were found.");
  }
}

TEST(ProfileEstimation, FramesWithoutPixelsAreLeftOutAndAloneTheyFail) {
  EXPECT_THROW(estimate({Image8(0, 0), Image8(5, 0)}), ValueError);
  EXPECT_EQ(estimate({Image8(0, 4), uniform({128, 128, 128})}), estimate({uniform({128, 128, 128})}));
}

TEST(ProfileEstimation, UniformBlackGivesTheNeutralProfileWithOneWarning) {
  const Profile p = estimate({uniform({0, 0, 0})});
  EXPECT_EQ(p.gains, (std::array<double, 3>{1.0, 1.0, 1.0}));
  EXPECT_DOUBLE_EQ(p.gamma, 0.9);
  EXPECT_EQ(p.black, 0.0);
  EXPECT_DOUBLE_EQ(p.white, 0.94);
  EXPECT_EQ(p.confidence, Confidence::Limited);
  EXPECT_EQ(p.cast, Cast::Neutral);
  EXPECT_EQ(p.warning, kFewColors);
  EXPECT_EQ(p.variation, 0.0);
  EXPECT_EQ(p.recovery_capacity, 0.0);
  EXPECT_EQ(p.green_cast, 0.0);
}

TEST(ProfileEstimation, UniformGreyClampsGammaAndBlack) {
  const Profile p = estimate({uniform({128, 128, 128})});
  EXPECT_EQ(p.gains, (std::array<double, 3>{1.0, 1.0, 1.0}));
  EXPECT_EQ(p.gamma, 1.0);  // 0.9 + 0.22 * 0.502, clamped
  EXPECT_DOUBLE_EQ(p.black, 0.025);
  EXPECT_DOUBLE_EQ(p.white, 0.94);
  EXPECT_EQ(p.confidence, Confidence::Limited);
  EXPECT_EQ(p.cast, Cast::Neutral);
  EXPECT_EQ(p.warning, kFewColors);
  EXPECT_EQ(p.variation, 0.0);
  EXPECT_EQ(p.recovery_capacity, 0.0);
  EXPECT_EQ(p.green_cast, 0.0);
}

TEST(ProfileEstimation, TheSampleGradientPhotoGivesTheKnownProfile) {
  const Profile p = estimate({sample_photo()});
  EXPECT_NEAR(p.gains[0], 1.241, 5e-4);
  EXPECT_NEAR(p.gains[1], 1.000, 5e-4);
  EXPECT_NEAR(p.gains[2], 1.109, 5e-4);
  EXPECT_NEAR(p.gamma, 0.9997, 5e-5);
  EXPECT_DOUBLE_EQ(p.black, 0.025);
  EXPECT_DOUBLE_EQ(p.white, 0.94);
  EXPECT_EQ(p.confidence, Confidence::Limited);
  EXPECT_EQ(p.cast, Cast::Green);
  EXPECT_EQ(p.warning, kFewColors);
  EXPECT_EQ(p.variation, 0.0);
  EXPECT_NEAR(p.recovery_capacity, 0.255, 5e-4);
  EXPECT_NEAR(p.green_cast, 0.941, 5e-4);
}

// Sampled pixels (numbers 0, 3, 6, ...) hold `color` for the first `count`
// samples and black after; every other pixel holds a bright red that must never
// be seen. 100 samples in all.
Image8 sampled_frame(int width, Rgb color, int count) {
  const int pixels = 300;
  Image8 image(width, pixels / width);
  for (int i = 0; i < pixels; ++i) {
    Rgb value{250, 10, 10};
    if (i % 3 == 0) value = i / 3 < count ? color : Rgb{0, 0, 0};
    for (int c = 0; c < 3; ++c) image.data[3 * i + c] = static_cast<std::uint8_t>(value[c]);
  }
  return image;
}

struct SamplingCase {
  int width;  // 10 and 4 are not multiples of 3, so sampled columns shift from row to row
};
class SampleSelection : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(SampleSelection, SixtyFourValidSamplesAloneFormTheWorkingSet) {
  // (40, 160, 120) alone: high = low = mean = the color, no diversity:
  // amount 0.3, gains 1 + 0.25 * 0.3, 1, 1 + (4/3 - 1) * 0.3.
  const Profile p = estimate({sampled_frame(GetParam().width, {40, 160, 120}, 64)});
  EXPECT_NEAR(p.gains[0], 1.075, 1e-6);
  EXPECT_NEAR(p.gains[1], 1.0, 1e-6);
  EXPECT_NEAR(p.gains[2], 1.1, 1e-6);
  EXPECT_EQ(p.confidence, Confidence::Limited);
  EXPECT_EQ(p.recovery_capacity, 0.0);
  EXPECT_EQ(p.warning,
            "Very little red detail remains; correction is intentionally limited. "
            "Few distinct colors detected; check the preview before exporting.");
}

TEST_P(SampleSelection, SixtyThreeValidSamplesFallBackToAllSamples) {
  // With the 37 black samples: low red 0, so red_signal 1 and the red cap 2.8;
  // the black samples add chromaticity spread, so reliability 1.
  const Profile p = estimate({sampled_frame(GetParam().width, {40, 160, 120}, 63)});
  EXPECT_NEAR(p.gains[0], 2.8, 1e-6);
  EXPECT_NEAR(p.gains[1], 1.0, 1e-6);
  EXPECT_NEAR(p.gains[2], 4.0 / 3.0, 1e-6);
  EXPECT_EQ(p.confidence, Confidence::Good);
  EXPECT_EQ(p.warning, "");
  EXPECT_GT(p.recovery_capacity, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Widths, SampleSelection,
                         ::testing::Values(SamplingCase{10}, SamplingCase{4}, SamplingCase{1}, SamplingCase{300}));

TEST(ProfileEstimation, TwoFramesAverageTheirStatisticsAndHalveTheSignatureGap) {
  const Rgb a{40, 160, 120}, b{60, 140, 130};
  const Profile both = estimate({uniform(a), uniform(b, 9, 7)});
  const Profile middle = estimate({uniform({50, 150, 125})});
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(both.gains[c], middle.gains[c], 1e-6);
  EXPECT_NEAR(both.gamma, middle.gamma, 1e-6);
  EXPECT_NEAR(both.black, middle.black, 1e-6);
  EXPECT_NEAR(both.recovery_capacity, middle.recovery_capacity, 1e-6);
  EXPECT_EQ(both.cast, middle.cast);

  double gap = 0.0;
  for (int c = 0; c < 3; ++c) gap = std::max(gap, std::abs(a[c] / 320.0 - b[c] / 330.0) / 2.0);
  EXPECT_NEAR(both.variation, gap, 1e-6);
}

// The corrected peak (the largest high x gain) is held at 0.94: all three gains
// shrink together, also when nothing else is corrected (amount 0). The shrink
// has a floor of 0.9, which a frame cannot reach: gains never lift a channel's
// high above the brightest one, so the peak is at most 1 and the factor at
// least 0.94 (white).
TEST(ProfileEstimation, TheCorrectedPeakIsHeldAtNinetyFourPercent) {
  struct Case {
    Rgb rgb;
    std::array<double, 3> gains;
  };
  for (const Case& c : {
           Case{{255, 255, 255}, {0.94, 0.94, 0.94}},                                      // amount 0, peak 1
           Case{{250, 250, 250}, {0.94 * 255 / 250, 0.94 * 255 / 250, 0.94 * 255 / 250}},  // amount 0
           Case{{230, 230, 230}, {1.0, 1.0, 1.0}},                                         // peak 0.902: untouched
           // Red deficit 0.6, no diversity: amount 0.3, red gain 1 + 0.25 x 0.3; peak 250/255.
           Case{{100, 250, 250}, {1.075 * 0.94 * 255 / 250, 0.94 * 255 / 250, 0.94 * 255 / 250}},
       }) {
    const Profile p = estimate({uniform(c.rgb)});
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(p.gains[ch], c.gains[ch], 1e-6) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2] << " ch " << ch;
  }
}

TEST(ProfileEstimation, AllThreeWarningsAreJoinedInOrder) {
  const Profile p = estimate({uniform({20, 200, 60}), uniform({20, 60, 200})});
  EXPECT_EQ(p.warning,
            "Very little red detail remains; correction is intentionally limited. "
            "Few distinct colors detected; check the preview before exporting. "
            "Color changes across this clip. A single conservative profile will be used.");
}

TEST(ProfileEstimation, GreenMustExceedBlueByMoreThanEightPercent) {
  // 54 = 1.08 * 50 exactly: not above, so "Blue / cyan".
  EXPECT_EQ(estimate({uniform({20, 54, 50})}).cast, Cast::BlueCyan);
  EXPECT_EQ(estimate({uniform({20, 55, 50})}).cast, Cast::Green);
  EXPECT_EQ(estimate({uniform({20, 40, 90})}).cast, Cast::BlueCyan);
}

TEST(ProfileEstimation, TheSameFramesGiveTheSameProfile) {
  const std::vector<Image8> frames{sample_photo(), uniform({30, 120, 100}), sampled_frame(10, {80, 90, 60}, 80)};
  EXPECT_EQ(estimate(frames), estimate(frames));
}

TEST(ProfileEstimation, OnePixelFramesAreEnough) {
  const Profile p = estimate({uniform({40, 160, 120}, 1, 1), uniform({60, 150, 130}, 1, 1)});
  EXPECT_EQ(p.confidence, Confidence::Limited);
  EXPECT_EQ(p.green_cast, 0.0);  // too few pixels to judge a cast
  for (double g : p.gains) EXPECT_TRUE(std::isfinite(g));
}

TEST(ProfileEstimation, FramesOtherThanRgbAreRefused) { EXPECT_THROW(estimate({Image8(4, 4, 1)}), ValueError); }

}  // namespace
}  // namespace fathomly
