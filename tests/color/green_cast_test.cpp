#include "color/green_cast.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/support/images.h"

namespace fathomly {
namespace {

using Rgb = std::array<int, 3>;

Image8 uniform(Rgb rgb, int width = 24, int height = 18) { return fixtures::uniform(rgb, width, height); }

// A frame of three rows, each row three copies of its tile, so that each of the
// nine regions (3 row bands x 3 column parts) holds exactly one tile.
Image8 tiled(const std::vector<std::vector<Rgb>>& row_tiles) {
  const int tile = static_cast<int>(row_tiles[0].size());
  Image8 image(3 * tile, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3 * tile; ++x)
      for (int c = 0; c < 3; ++c) image.at(y, x, c) = static_cast<std::uint8_t>(row_tiles[y][x % tile][c]);
  return image;
}

std::vector<Rgb> mix(std::initializer_list<std::pair<Rgb, int>> parts) {
  std::vector<Rgb> out;
  for (const auto& [color, count] : parts) out.insert(out.end(), count, color);
  return out;
}

float ratio_of(Rgb p) { return (static_cast<float>(p[1]) / 255.0f) / (static_cast<float>(p[2]) / 255.0f); }

// Candidates: green leads, blue substantial. Others lean as green but fail a
// candidate test (red too close to green, or green too close to blue).
const Rgb kCandidate{40, 160, 120};         // ratio 4/3, luma about 0.52
const Rgb kRedNonCandidate{150, 160, 120};  // ratio 4/3, red near green, luma about 0.61
const Rgb kAt112{100, 112, 100};            // ratio exactly 1.12 in single precision, not a candidate
const Rgb kAbove112{100, 113, 100};         // ratio 1.13, not a candidate (red near green)
const Rgb kBelow112{60, 111, 100};          // ratio 1.11, not a candidate
const Rgb kAt110{60, 110, 100};             // ratio exactly 1.1 in single precision, darker than candidates
const Rgb kAbove110{60, 111, 100};          // ratio 1.11
const Rgb kLowRatio{60, 105, 100};          // ratio 1.05

double expected_amount(double ratio, double coverage, double support) {
  return std::clamp((ratio - 1.1) / 0.3, 0.0, 1.0) * std::clamp((coverage - 0.35) / 0.35, 0.0, 1.0) * support;
}

TEST(GreenCastDetection, AnEmptySequenceGivesZero) { EXPECT_EQ(estimate_green_cast({}), 0.0); }

TEST(GreenCastDetection, AUniformGreenCyanFrameGivesItsRatioAmount) {
  ASSERT_EQ(ratio_of(kCandidate), 160.0f / 255.0f / (120.0f / 255.0f));
  EXPECT_NEAR(estimate_green_cast({uniform(kCandidate)}), 0.778, 5e-4);
  EXPECT_NEAR(estimate_green_cast({uniform(kCandidate)}), (ratio_of(kCandidate) - 1.1) / 0.3, 1e-12);
}

TEST(GreenCastDetection, PureGreenBlueLeadAndGreyGiveZero) {
  for (Rgb color : {Rgb{0, 200, 0}, Rgb{30, 120, 180}, Rgb{128, 128, 128}})
    EXPECT_EQ(estimate_green_cast({uniform(color)}), 0.0) << color[0] << "," << color[1] << "," << color[2];
}

TEST(GreenCastDetection, TheSamplePhotoGivesTheSameAmountAsAGridAndAsOneColumn) {
  const Image8 photo = fixtures::sample_gradient();
  Image8 column(1, 19200);
  column.data = photo.data;
  const double grid = estimate_green_cast({photo});
  EXPECT_NEAR(grid, 0.941, 5e-4);
  EXPECT_GT(grid, 0.7);
  EXPECT_NEAR(estimate_green_cast({column}), grid, 1e-9);

  const GreenMeasure m = measure([&] {
    std::vector<std::array<float, 3>> px;
    for (std::size_t i = 0; i < photo.pixel_count(); ++i)
      px.push_back({photo.data[3 * i] / 255.0f, photo.data[3 * i + 1] / 255.0f, photo.data[3 * i + 2] / 255.0f});
    return px;
  }());
  EXPECT_EQ(m.coverage, 1.0);
  EXPECT_NEAR(m.ratio, 1.382, 5e-4);
  EXPECT_EQ(m.valid.size(), photo.pixel_count());
}

TEST(GreenCastMeasure, NeedsSixteenValidPixels) {
  const std::array<float, 3> green{40 / 255.0f, 160 / 255.0f, 120 / 255.0f}, black{0, 0, 0}, white{1, 1, 1};
  std::vector<std::array<float, 3>> px(15, green);
  px.insert(px.end(), 40, black);
  px.insert(px.end(), 40, white);
  GreenMeasure m = measure(px);
  EXPECT_EQ(m.coverage, 0.0);
  EXPECT_EQ(m.ratio, 0.0);
  EXPECT_EQ(m.valid.size(), 15u);
  px.push_back(green);
  m = measure(px);
  EXPECT_EQ(m.coverage, 1.0);
  EXPECT_EQ(m.valid.size(), 16u);
  EXPECT_EQ(m.luma.size(), 16u);
}

TEST(GreenCastDetection, TheGateLetsCoverageOfExactlyFortyFivePercentThrough) {
  const auto tile = mix({{kCandidate, 9}, {kRedNonCandidate, 11}});  // 9 of 20
  EXPECT_NEAR(frame_green_cast(tiled({tile, tile, tile})), expected_amount(ratio_of(kCandidate), 0.45, 1.0), 1e-9);
  const auto fewer = mix({{kCandidate, 8}, {kRedNonCandidate, 12}});  // 8 of 20
  EXPECT_EQ(frame_green_cast(tiled({fewer, fewer, fewer})), 0.0);
}

TEST(GreenCastDetection, TheGateStopsAMedianRatioOfExactly112) {
  ASSERT_EQ(ratio_of(kAt112), 1.12f);
  // 10 candidates, one pixel at the median, 10 below: the median is the middle pixel.
  const auto at = mix({{kCandidate, 10}, {kAt112, 1}, {kBelow112, 10}});
  EXPECT_EQ(frame_green_cast(tiled({at, at, at})), 0.0);
  const auto above = mix({{kCandidate, 10}, {kAbove112, 1}, {kBelow112, 10}});
  EXPECT_NEAR(frame_green_cast(tiled({above, above, above})), expected_amount(ratio_of(kAbove112), 90.0 / 189.0, 1.0),
              1e-9);
}

TEST(GreenCastDetection, ARegionWithExactlyFortyPercentCoverageVotesYes) {
  const auto strong = mix({{kCandidate, 20}});
  const auto at = mix({{kCandidate, 8}, {kRedNonCandidate, 12}});     // 0.4: yes
  const auto below = mix({{kCandidate, 7}, {kRedNonCandidate, 13}});  // 0.35: no
  EXPECT_NEAR(frame_green_cast(tiled({at, strong, strong})), expected_amount(ratio_of(kCandidate), 1.0, 1.0), 1e-9);
  EXPECT_NEAR(frame_green_cast(tiled({below, strong, strong})), expected_amount(ratio_of(kCandidate), 1.0, 6.0 / 9.0),
              1e-9);
}

TEST(GreenCastDetection, ARegionWithAMedianRatioOfExactly110VotesNo) {
  ASSERT_EQ(ratio_of(kAt110), 1.1f);
  const auto strong = mix({{kCandidate, 21}});
  const auto at = mix({{kCandidate, 10}, {kAt110, 1}, {kLowRatio, 10}});
  const auto above = mix({{kCandidate, 10}, {kAbove110, 1}, {kLowRatio, 10}});
  const double coverage = 156.0 / 189.0;
  EXPECT_NEAR(frame_green_cast(tiled({at, strong, strong})), expected_amount(ratio_of(kCandidate), coverage, 6.0 / 9.0),
              1e-9);
  EXPECT_NEAR(frame_green_cast(tiled({above, strong, strong})), expected_amount(ratio_of(kCandidate), coverage, 1.0),
              1e-9);
}

TEST(GreenCastDetection, FiveOfNineRegionsAreNotEnough) {
  const auto strong = mix({{kCandidate, 20}});
  const auto weak = mix({{kCandidate, 7}, {kRedNonCandidate, 13}});
  // The top row's three regions and the middle row's left region vote no.
  Image8 frame = tiled({weak, strong, strong});
  for (int x = 0; x < 20; ++x)
    for (int c = 0; c < 3; ++c) frame.at(1, x, c) = static_cast<std::uint8_t>(weak[x][c]);
  EXPECT_EQ(frame_green_cast(frame), 0.0);
}

TEST(GreenCastDetection, BothBrightnessBandsMustLeanGreen) {
  // Dark pixels lean green, bright ones are neutral: the bright band disagrees.
  std::vector<Rgb> tile = mix({{kCandidate, 12}, {{170, 170, 170}, 9}});
  EXPECT_EQ(frame_green_cast(tiled({tile, tile, tile})), 0.0);
}

TEST(GreenCastDetection, FramesOfEightyThousandPixelsAreThinnedOnAGrid) {
  // Grid pixels (every second row and column) are green-cyan, the rest grey:
  // at 80,000 pixels the detector sees only the grid; below it sees 75 % grey.
  auto frame_of = [](int width, int height) {
    Image8 image(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const Rgb v = (y % 2 == 0 && x % 2 == 0) ? kCandidate : Rgb{128, 128, 128};
        for (int c = 0; c < 3; ++c) image.at(y, x, c) = static_cast<std::uint8_t>(v[c]);
      }
    return image;
  };
  EXPECT_NEAR(frame_green_cast(frame_of(400, 200)), (ratio_of(kCandidate) - 1.1) / 0.3, 1e-9);
  EXPECT_EQ(frame_green_cast(frame_of(399, 200)), 0.0);
  // A 720 x 540 frame has step 4.
  Image8 big(720, 540);
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 720; ++x) {
      const Rgb v = (y % 4 == 0 && x % 4 == 0) ? kCandidate : Rgb{128, 128, 128};
      for (int c = 0; c < 3; ++c) big.at(y, x, c) = static_cast<std::uint8_t>(v[c]);
    }
  EXPECT_NEAR(frame_green_cast(big), (ratio_of(kCandidate) - 1.1) / 0.3, 1e-9);
}

TEST(GreenCastDetection, OneRowOrColumnTakesTheNineChunkRoute) {
  // One row leaves 3 grid regions: 9 runs of 22-23 pixels vote instead.
  EXPECT_EQ(frame_green_cast(uniform(kCandidate, 200, 1)), (ratio_of(kCandidate) - 1.1) / 0.3);
  EXPECT_EQ(frame_green_cast(uniform(kCandidate, 1, 200)), (ratio_of(kCandidate) - 1.1) / 0.3);
  // Runs of 11-12 pixels have too few valid pixels to vote.
  EXPECT_EQ(frame_green_cast(uniform(kCandidate, 1, 100)), 0.0);
  // Two rows leave 6 grid regions, enough to vote on the grid.
  EXPECT_EQ(frame_green_cast(uniform(kCandidate, 60, 2)), (ratio_of(kCandidate) - 1.1) / 0.3);
}

TEST(GreenCastDetection, FramesWithTooFewValidPixelsGiveZero) {
  EXPECT_EQ(frame_green_cast(uniform(kCandidate, 3, 5)), 0.0);
  EXPECT_EQ(frame_green_cast(uniform(kCandidate, 4, 4)), 0.0);  // 16 valid, but its 9 regions are too small to vote
  EXPECT_EQ(frame_green_cast(Image8(0, 0)), 0.0);
  EXPECT_EQ(estimate_green_cast({Image8(0, 3)}), 0.0);
}

struct AcrossFramesCase {
  std::vector<Rgb> frames;
  int expected_index;  // index into frames of the expected amount, or -1 for 0
};

class AcrossFrames : public ::testing::TestWithParam<AcrossFramesCase> {};

TEST_P(AcrossFrames, AtLeastSixtyPercentOfFramesMustFindACastAndTheMedianIsTaken) {
  std::vector<Image8> frames;
  for (Rgb color : GetParam().frames) frames.push_back(uniform(color));
  const double expected =
      GetParam().expected_index < 0 ? 0.0 : frame_green_cast(uniform(GetParam().frames[GetParam().expected_index]));
  if (GetParam().expected_index >= 0) {
    ASSERT_GT(expected, 0.0);
  }
  EXPECT_EQ(estimate_green_cast(frames), expected);
}

const Rgb kStrong{40, 160, 120}, kMedium{40, 160, 125}, kWeak{40, 160, 130}, kNone{128, 128, 128};

INSTANTIATE_TEST_SUITE_P(Rule, AcrossFrames,
                         ::testing::Values(AcrossFramesCase{{kMedium}, 0},                  // one frame: its amount
                                           AcrossFramesCase{{kStrong, kNone}, -1},          // half is below 60 %
                                           AcrossFramesCase{{kStrong, kNone, kMedium}, 2},  // the smaller positive
                                           AcrossFramesCase{{kStrong, kNone, kWeak, kNone, kMedium}, 2},  // 3 of 5 pass
                                           AcrossFramesCase{{kStrong, kNone, kNone, kNone, kMedium}, -1}));

}  // namespace
}  // namespace fathomly
