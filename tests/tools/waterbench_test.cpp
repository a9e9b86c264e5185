// The benchmark's measuring stick and one of its cases.
#include <gtest/gtest.h>

#include <cmath>

#include "color/estimate.h"
#include "color/lattice.h"
#include "color/srgb.h"
#include "color/water_estimate.h"
#include "color/water_lattice.h"
#include "tools/waterbench/color_difference.h"
#include "tools/waterbench/peers.h"
#include "tools/waterbench/scenes.h"
#include "tools/waterbench/score.h"

namespace fathomly::waterbench {
namespace {

// Pairs and differences published with the CIEDE2000 formula's test data
// (Sharma, Wu and Dalal 2005), which cover the hue wrap-around and the
// blue-region rotation term.
TEST(Ciede2000, MatchesThePublishedTestPairs) {
  struct Pair {
    Lab a, b;
    double expected;
  };
  const Pair pairs[] = {
      {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
      {{50.0, 3.1571, -77.2803}, {50.0, 0.0, -82.7485}, 2.8615},
      {{50.0, 2.8361, -74.0200}, {50.0, 0.0, -82.7485}, 3.4412},
      {{50.0, -1.3802, -84.2814}, {50.0, 0.0, -82.7485}, 1.0000},
      {{50.0, 0.0, 0.0}, {50.0, -1.0, 2.0}, 2.3669},
      {{50.0, 2.5, 0.0}, {50.0, 0.0, -2.5}, 4.3065},
      {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
      {{50.0, 2.5, 0.0}, {61.0, -5.0, 29.0}, 22.8977},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
  };
  for (const Pair& p : pairs) {
    EXPECT_NEAR(ciede2000(p.a, p.b), p.expected, 5e-5);
    EXPECT_NEAR(ciede2000(p.b, p.a), p.expected, 5e-5);
  }
}

TEST(Lab, WhiteAndTheChartsNeutralsAreOnTheNeutralAxis) {
  const Lab white = lab_from_srgb({1.0, 1.0, 1.0});
  EXPECT_NEAR(white.L, 100.0, 1e-3);
  EXPECT_NEAR(white.a, 0.0, 1e-3);
  EXPECT_NEAR(white.b, 0.0, 1e-3);
  const Lab grey = lab_from_srgb({122.0 / 255, 122.0 / 255, 122.0 / 255});
  EXPECT_NEAR(grey.L, 51.2, 0.1);  // the chart's neutral 5
  EXPECT_NEAR(chroma(grey), 0.0, 1e-3);
}

TEST(Scenes, TheChartIsRenderedWithItsOwnColorsInAir) {
  const Scene scene = make_scene("reef-sand");
  const Image8 frame = render(scene, nullptr, 0.0, 1);
  for (std::size_t p = 0; p < 24; ++p) {
    const Rect& r = scene.patches[p];
    const int x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(frame.at(y, x, c), CHART[p].srgb[c], 4) << CHART[p].name;
  }
}

// Every family, rendered in air, is its own reference: the measure sees only
// the sensor noise, and open water (no color in air) is left out of it.
TEST(Score, EveryFamilyInAirScoresNearZero) {
  for (const std::string& name : scene_names()) {
    SCOPED_TRACE(name);
    const Scene scene = make_scene(name);
    const Score s = score(render(scene, nullptr, 0.0, 3), scene);
    EXPECT_LT(s.difference, 0.5);
    EXPECT_NEAR(s.chroma_ratio, 1.0, 0.02);
  }
}

// The strobe's white light crosses little water: the lit subject stays near
// its own colors at any distance while the rest of the scene takes the cast.
TEST(Scenes, AStrobeLitSubjectIsLessTintedThanTheSceneBehindIt) {
  const Scene scene = make_scene("strobe-lit");
  const Water ocean = waters()[0];
  for (double distance : {2.0, 10.0}) {
    const Score s = score(render(scene, &ocean, distance, 5), scene);
    EXPECT_GT(s.subject, 1.0);
    EXPECT_LT(s.subject, 8.0);
    EXPECT_GT(s.difference, 2.0 * s.subject);
  }
}

double mean_difference(const Image8& image, const Scene& scene) {
  const auto& lin = srgb8_to_linear();
  double sum = 0.0;
  for (std::size_t p = 0; p < 24; ++p) {
    const Rect& r = scene.patches[p];
    std::array<double, 3> mean{};
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        for (int c = 0; c < 3; ++c) mean[c] += lin[image.at(y, x, c)];
    const double n = static_cast<double>((r.x1 - r.x0) * (r.y1 - r.y0));
    const auto& v = CHART[p].srgb;
    sum += ciede2000(lab_from_srgb({v[0] / 255.0, v[1] / 255.0, v[2] / 255.0}),
                     lab_from_linear({mean[0] / n, mean[1] / n, mean[2] / n}));
  }
  return sum / 24.0;
}

// One case of the benchmark (a tuning family): a reef with open water above it, seen
// through clear ocean at 10 m, where the standard correction leaves the cast.
TEST(Benchmark, ThePhysicalModelBeatsTheStandardOneAndBothPeersOnAReefWithOpenWater) {
  const Scene scene = make_scene("reef-open");
  const Water ocean = waters()[0];
  ASSERT_EQ(ocean.name, "ocean");
  const Image8 frame = render(scene, &ocean, 10.0, 7);
  const Profile profile = estimate({frame});
  const double standard = mean_difference(apply_correction(frame, plan(profile, Adjustments{})), scene);
  const double physical =
      mean_difference(apply_cube(frame, make_water_cube(estimate_water({frame}), profile, Adjustments{})), scene);
  EXPECT_LT(physical, 0.6 * standard);
  EXPECT_LT(physical, mean_difference(grey_world(frame), scene));
  EXPECT_LT(physical, mean_difference(stretch(frame), scene));
  EXPECT_LT(mean_difference(exact_inverse(frame, ocean, 10.0), scene), 1.0);
}

// A strobe lights the subject with white light from close by, so it is nearly
// right already: the correction takes the water's cast off the scene behind
// it without turning the lit subject red.
TEST(Benchmark, AStrobeLitSubjectKeepsItsColorsWhileTheSceneBehindIsCorrected) {
  const Scene scene = make_scene("strobe-lit");
  for (const Water& water : waters()) {
    if (water.name != "tropical" && water.name != "deep") continue;
    SCOPED_TRACE(water.name);
    const Image8 frame = render(scene, &water, 2.0, 11);
    const Score none = score(frame, scene);
    const Score physical =
        score(apply_cube(frame, make_water_cube(estimate_water({frame}), estimate({frame}), Adjustments{})), scene);
    EXPECT_LE(physical.subject, none.subject);
    EXPECT_LT(physical.difference, 0.85 * none.difference);
  }
}

}  // namespace
}  // namespace fathomly::waterbench
