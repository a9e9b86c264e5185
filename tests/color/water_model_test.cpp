// The physical correction model: its estimate on small fixtures (flat colors,
// neutral and colorful scenes in air, a known water) and its lattice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "color/estimate.h"
#include "color/lattice.h"
#include "color/srgb.h"
#include "color/water_estimate.h"
#include "color/water_lattice.h"
#include "tests/support/profiles.h"

namespace fathomly {
namespace {

using fixtures::identity_profile;

using Rgb = std::array<int, 3>;

Image8 flat(int w, int h, Rgb c) {
  Image8 image(w, h);
  for (std::size_t i = 0; i < image.pixel_count(); ++i)
    for (int k = 0; k < 3; ++k) image.data[3 * i + k] = static_cast<std::uint8_t>(c[k]);
  return image;
}

// Vertical stripes of the given colors, each `width` pixels wide, with a little
// deterministic noise so that no two pixels need be equal.
Image8 stripes(const std::vector<Rgb>& colors, int width, int height, unsigned seed = 1) {
  Image8 image(static_cast<int>(colors.size()) * width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-2, 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int k = 0; k < 3; ++k)
        image.at(y, x, k) = static_cast<std::uint8_t>(std::clamp(colors[x / width][k] + noise(rng), 0, 255));
  return image;
}

// The colors of a chart-like scene: skin, foliage, sky, primaries, and six neutrals.
const std::vector<Rgb> kScene = {{115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {214, 126, 44},
                                 {80, 91, 166},   {193, 90, 99},   {157, 188, 64}, {56, 61, 150},   {70, 148, 73},
                                 {175, 54, 60},   {231, 199, 31},  {8, 133, 161},  {243, 243, 242}, {200, 200, 200},
                                 {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52},    {30, 30, 30}};

// The scene through clear blue water at 5 m: each channel attenuated by its own
// transmission and veiled by the water's blue light, in linear light.
Image8 underwater(const std::vector<Rgb>& colors) {
  const double beta[3] = {0.40, 0.07, 0.045}, veil[3] = {0.007, 0.10, 0.35}, d = 5.0;
  std::vector<Rgb> seen;
  for (const Rgb& c : colors) {
    Rgb s{};
    for (int k = 0; k < 3; ++k) {
      const double t = std::exp(-beta[k] * d);
      const double v = srgb_to_linear(c[k] / 255.0) * t + veil[k] * (1.0 - t);
      s[k] = static_cast<int>(std::lround(linear_to_srgb(v) * 255.0));
    }
    seen.push_back(s);
  }
  return stripes(seen, 6, 24);
}

std::array<int, 3> corrected(const Lattice& cube, Rgb c) {
  const std::uint8_t in[3] = {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                              static_cast<std::uint8_t>(c[2])};
  std::uint8_t out[3];
  apply_cube(in, out, 1, cube);
  return {out[0], out[1], out[2]};
}

TEST(WaterEstimate, AnEmptyFrameListIsRefusedWithTheSentenceOfTheStandardEstimate) {
  try {
    estimate_water({});
    FAIL() << "no exception";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "No usable image samples were found.");
  }
}

TEST(WaterEstimate, FramesWithNothingToCorrectGetNoCorrection) {
  struct Case {
    const char* name;
    Image8 frame;
  };
  std::vector<Rgb> greys;
  for (int v = 20; v <= 245; v += 15) greys.push_back({v, v, v});
  // The visible pixels of a photo with transparency arrive as one column.
  Image8 column = stripes(kScene, 1, 1);
  column = [&] {
    Image8 c(1, column.width);
    for (int x = 0; x < column.width; ++x)
      for (int k = 0; k < 3; ++k) c.at(x, 0, k) = column.at(0, x, k);
    return c;
  }();
  const Case cases[] = {
      {"all black", flat(40, 30, {0, 0, 0})},
      {"all white", flat(40, 30, {255, 255, 255})},
      {"flat grey", flat(40, 30, {128, 128, 128})},
      {"flat sea blue", flat(40, 30, {20, 90, 160})},
      {"flat green", flat(40, 30, {30, 160, 110})},
      {"a single pixel", flat(1, 1, {10, 80, 150})},
      {"grey chart in air", stripes(greys, 8, 20)},
      {"colorful chart in air", stripes(kScene, 6, 24)},
      {"warm sand in air", stripes({{200, 182, 140}, {214, 196, 160}, {120, 100, 80}, {60, 52, 44}}, 10, 20)},
      {"chart in air, visible pixels as one column", column},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaterProfile water = estimate_water({c.frame});
    EXPECT_EQ(water, WaterProfile{});
  }
}

// A scene in air whose darkest object is navy blue: its darkest tones lead in
// blue as water's veil does, but only in one corner, so it is no water.
TEST(WaterEstimate, ADarkBlueObjectInAirIsNotTakenForTheWatersVeil) {
  std::vector<Rgb> greys;
  for (int v = 70; v <= 230; v += 20) greys.push_back({v, v, v});
  Image8 frame = stripes(greys, 16, 96);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      frame.at(y, x, 0) = 20;
      frame.at(y, x, 1) = 30;
      frame.at(y, x, 2) = 80;
    }
  EXPECT_EQ(estimate_water({frame}), WaterProfile{});
}

// `top` above `bottom`, both of one width.
Image8 stacked(const Image8& top, const Image8& bottom) {
  Image8 image(top.width, top.height + bottom.height);
  std::copy(top.data.begin(), top.data.end(), image.data.begin());
  std::copy(bottom.data.begin(), bottom.data.end(), image.data.begin() + static_cast<std::ptrdiff_t>(top.data.size()));
  return image;
}

// A scene in air below a plain blue-grey sky, whose darkest object is navy
// blue: the sky is one color throughout and shows no shadows, so only the
// textured parts of the frame judge the veil, and they show none.
TEST(WaterEstimate, APlainSkyAboveASceneInAirIsNotTakenForOpenWater) {
  std::vector<Rgb> greys;
  for (int v = 70; v <= 230; v += 20) greys.push_back({v, v, v});
  Image8 scene = stripes(greys, 16, 48);
  for (int y = 24; y < 48; ++y)
    for (int x = 0; x < 32; ++x) {
      scene.at(y, x, 0) = 20;
      scene.at(y, x, 1) = 30;
      scene.at(y, x, 2) = 80;
    }
  const Image8 sky = stripes({{170, 185, 200}}, scene.width, 48);
  EXPECT_EQ(estimate_water({stacked(sky, scene)}), WaterProfile{});
}

// Open water holds no object, only the water's own light: a scene seen below
// a wide band of it gets the balance of the scene alone, not a blue gain
// pulled down by the water.
TEST(WaterEstimate, OpenWaterAboveTheSceneDoesNotSetTheBalance) {
  const Image8 reef = underwater(kScene);
  // The water's light at infinity, (0.007, 0.10, 0.35) in linear light.
  const Image8 open_water = stripes({{20, 89, 160}}, reef.width, 56, 2);
  const WaterProfile alone = estimate_water({reef});
  const WaterProfile below = estimate_water({stacked(open_water, reef)});
  ASSERT_DOUBLE_EQ(below.amount, 1.0);
  EXPECT_NEAR(below.gains[0] / below.gains[2], alone.gains[0] / alone.gains[2], 0.15 * alone.gains[0] / alone.gains[2]);
  EXPECT_NEAR(below.gains[1] / below.gains[2], alone.gains[1] / alone.gains[2], 0.15 * alone.gains[1] / alone.gains[2]);
}

TEST(WaterEstimate, ClearBlueWaterRaisesRedMostAndRemovesABlueVeil) {
  const WaterProfile water = estimate_water({underwater(kScene)});
  EXPECT_DOUBLE_EQ(water.amount, 1.0);
  // Red is attenuated far more than green and blue in this water.
  EXPECT_GT(water.gains[0], 2.0 * water.gains[1]);
  EXPECT_GT(water.gains[0], 2.0 * water.gains[2]);
  EXPECT_LE(water.gains[0] / std::min({water.gains[0], water.gains[1], water.gains[2]}), 32.0);
  // The veil is the water's blue light.
  EXPECT_GT(water.veil[2], water.veil[1]);
  EXPECT_GT(water.veil[1], water.veil[0]);
}

TEST(WaterEstimate, VideoFramesGiveOneCorrectionWhateverTheirOrder) {
  const Image8 a = underwater(kScene);
  const Image8 b = underwater({kScene.rbegin(), kScene.rend()});
  const WaterProfile first = estimate_water({a, b, a});
  EXPECT_EQ(estimate_water({a, b, a}), first);
  const WaterProfile reordered = estimate_water({b, a, a});
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(reordered.gains[c], first.gains[c], 1e-9 * first.gains[c]);
    EXPECT_NEAR(reordered.veil[c], first.veil[c], 1e-12);
  }
}

TEST(WaterLattice, NoCorrectionAtFullStrengthHoldsTheCoordinates) {
  const Lattice cube = make_water_cube(WaterProfile{}, identity_profile(), Adjustments{1.0, 0.0, 0.0});
  ASSERT_EQ(cube.n, 65);
  for (int i = 0; i < 65; ++i)
    for (int j = 0; j < 65; ++j)
      for (int k = 0; k < 65; ++k) {
        const float want[3] = {i / 64.0f, j / 64.0f, k / 64.0f};
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(cube.at(i, j, k, c), want[c], 1e-5) << i << " " << j << " " << k;
      }
  const Image8 frame = underwater(kScene);
  EXPECT_EQ(apply_cube(frame, cube), frame);
}

TEST(WaterLattice, StrengthBlendsWithTheOriginalAndZeroLeavesIt) {
  const WaterProfile water = estimate_water({underwater(kScene)});
  const Profile profile = identity_profile();
  const Lattice none = make_water_cube(water, profile, Adjustments{0.0, 0.0, 0.0});
  const Lattice half = make_water_cube(water, profile, Adjustments{0.5, 0.0, 0.0});
  const Lattice full = make_water_cube(water, profile, Adjustments{1.0, 0.0, 0.0});
  for (int i = 0; i < 65; i += 8)
    for (int j = 0; j < 65; j += 8)
      for (int k = 0; k < 65; k += 8) {
        const float coord[3] = {i / 64.0f, j / 64.0f, k / 64.0f};
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(none.at(i, j, k, c), coord[c], 1e-6);
          ASSERT_NEAR(half.at(i, j, k, c), 0.5f * (coord[c] + full.at(i, j, k, c)), 1e-5);
        }
      }
}

TEST(WaterLattice, TheCorrectionMovesAKnownWaterTowardTheTrueColors) {
  const Image8 frame = underwater(kScene);
  const Lattice cube = make_water_cube(estimate_water({frame}), identity_profile(), Adjustments{1.0, 0.0, 0.0});
  // A neutral seen through the water becomes near-neutral again, and red comes back.
  int before_spread = 0, after_spread = 0;
  for (std::size_t p = 13; p < 18; ++p) {  // white to dark grey
    const Rgb seen = {frame.at(0, 6 * static_cast<int>(p) + 3, 0), frame.at(0, 6 * static_cast<int>(p) + 3, 1),
                      frame.at(0, 6 * static_cast<int>(p) + 3, 2)};
    const Rgb out = corrected(cube, seen);
    before_spread += std::max({seen[0], seen[1], seen[2]}) - std::min({seen[0], seen[1], seen[2]});
    after_spread += std::max({out[0], out[1], out[2]}) - std::min({out[0], out[1], out[2]});
    EXPECT_GT(out[0], seen[0] + 30) << "patch " << p;
    EXPECT_LT(3 * (out[2] - out[0]), seen[2] - seen[0]) << "patch " << p;
  }
  EXPECT_LT(after_spread * 4, before_spread);
}

// The scene's colors lit by a strobe from close by: white light that crosses
// only 0.6 m of the same water, so they are nearly their own colors already.
std::vector<Rgb> strobe_lit(const std::vector<Rgb>& colors) {
  const double beta[3] = {0.40, 0.07, 0.045}, d = 0.6;
  std::vector<Rgb> seen;
  for (const Rgb& c : colors) {
    Rgb s{};
    for (int k = 0; k < 3; ++k)
      s[k] =
          static_cast<int>(std::lround(255.0 * linear_to_srgb(srgb_to_linear(c[k] / 255.0) * std::exp(-beta[k] * d))));
    seen.push_back(s);
  }
  return seen;
}

// The correction of the clear blue water at 5 m of `underwater`, as its own
// parameters give it: the veil it adds and the inverse of its transmission.
WaterProfile known_water() {
  const double beta[3] = {0.40, 0.07, 0.045}, veil[3] = {0.007, 0.10, 0.35}, d = 5.0;
  WaterProfile water;
  water.amount = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double t = std::exp(-beta[k] * d);
    water.veil[k] = veil[k] * (1.0 - t);
    water.gains[k] = 1.0 / t;
  }
  return water;
}

// A strobe-lit subject before that water: its bright colors hold more red
// than anything at the water's distance could, so the lattice leaves them as
// they are instead of turning them red, while the same neutrals seen through
// the water get their red back.
TEST(WaterLattice, BrightStrobeLitColorsKeepTheirColorsWhileTheWaterBehindIsCorrected) {
  const Lattice cube = make_water_cube(known_water(), identity_profile(), Adjustments{1.0, 0.0, 0.0});
  const std::vector<Rgb> lit = strobe_lit(kScene);
  const Image8 far = underwater(kScene);
  for (std::size_t p : {13, 14}) {  // white and neutral 8
    SCOPED_TRACE(p);
    const Rgb out = corrected(cube, lit[p]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], lit[p][k], 1);
    const int x = 6 * static_cast<int>(p) + 3;
    const Rgb seen = {far.at(0, x, 0), far.at(0, x, 1), far.at(0, x, 2)};
    const Rgb back = corrected(cube, seen);
    EXPECT_GT(back[0], seen[0] + 60);
    EXPECT_LE(std::max({back[0], back[1], back[2]}) - std::min({back[0], back[1], back[2]}), 12);
  }
  // Lit colors keep their hue: the lit yellow is not pushed to orange.
  const Rgb yellow = corrected(cube, lit[11]);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(yellow[k], lit[11][k], 1);
}

TEST(WaterLattice, NeutralsOfAFrameWithNothingToCorrectStayNeutral) {
  std::vector<Rgb> greys;
  for (int v = 10; v <= 250; v += 20) greys.push_back({v, v, v});
  const Image8 frame = stripes(greys, 8, 10);
  const Lattice cube = make_water_cube(estimate_water({frame}), identity_profile(), Adjustments{1.5, 1.0, 0.5});
  for (int v = 0; v < 256; v += 5) {
    const Rgb out = corrected(cube, {v, v, v});
    EXPECT_LE(std::max({out[0], out[1], out[2]}) - std::min({out[0], out[1], out[2]}), 1) << v;
  }
}

TEST(WaterLattice, ColorRecoveryLiftsRedOnTopOfTheCorrection) {
  const WaterProfile water = estimate_water({underwater(kScene)});
  Profile profile = identity_profile();
  profile.recovery_capacity = 1.0;
  const Lattice off = make_water_cube(water, profile, Adjustments{1.0, 0.0, 0.0});
  const Lattice on = make_water_cube(water, profile, Adjustments{1.0, 1.0, 0.0});
  // A dim, red-poor color gains red; green and blue are the same.
  const Rgb dim = {40, 110, 120};
  const Rgb a = corrected(off, dim), b = corrected(on, dim);
  EXPECT_GT(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  EXPECT_EQ(b[2], a[2]);
}

TEST(WaterLattice, ContrastIsTheStandardContrastCurveOnTop) {
  const WaterProfile water = estimate_water({underwater(kScene)});
  const Lattice flat_contrast = make_water_cube(water, identity_profile(), Adjustments{1.0, 0.0, 0.0});
  const Lattice strong = make_water_cube(water, identity_profile(), Adjustments{1.0, 0.0, 1.0});
  for (int i = 0; i < 65; i += 16)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(strong.at(i, 32, 48, c), contrast_curve(flat_contrast.at(i, 32, 48, c), 1.0f), 1e-6);
}

// The same scene deeper: red has all but gone and only the gain cap bounds it.
Image8 deep_underwater(const std::vector<Rgb>& colors) {
  const double beta[3] = {0.60, 0.07, 0.045}, veil[3] = {0.004, 0.10, 0.35}, d = 20.0;
  std::vector<Rgb> seen;
  for (const Rgb& c : colors) {
    Rgb s{};
    for (int k = 0; k < 3; ++k) {
      const double t = std::exp(-beta[k] * d);
      s[k] =
          static_cast<int>(std::lround(255.0 * linear_to_srgb(srgb_to_linear(c[k] / 255.0) * t + veil[k] * (1 - t))));
    }
    seen.push_back(s);
  }
  return stripes(seen, 6, 24);
}

TEST(WaterModel, ConfidenceAndWarningSpeakAsTheStandardProfilesDo) {
  const std::string few = "Few distinct colors detected; check the preview before exporting.";
  const std::string red = "Very little red detail remains; correction is intentionally limited.";
  const std::string changes = "Color changes across this clip. A single conservative profile will be used.";
  struct Case {
    const char* name;
    std::vector<Image8> frames;
    double variation;
    Confidence confidence;
    std::string warning;
  };
  const Case cases[] = {
      {"all black", {flat(40, 30, {0, 0, 0})}, 0.0, Confidence::Limited, few},
      {"flat sea blue", {flat(40, 30, {20, 90, 160})}, 0.0, Confidence::Limited, few},
      {"colorful chart in air", {stripes(kScene, 6, 24)}, 0.0, Confidence::Good, ""},
      {"chart in clear water", {underwater(kScene)}, 0.0, Confidence::Good, ""},
      {"chart in clear water, a changing clip", {underwater(kScene)}, 0.06, Confidence::Good, changes},
      {"chart deep down", {deep_underwater(kScene)}, 0.0, Confidence::Limited, red},
      {"flat grey, a changing clip", {flat(40, 30, {128, 128, 128})}, 0.2, Confidence::Limited, few + " " + changes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaterModel model = estimate_water_model(c.frames, c.variation);
    EXPECT_EQ(model.water, estimate_water(c.frames));
    EXPECT_EQ(model.confidence, c.confidence);
    EXPECT_EQ(model.warning, c.warning);
  }
  // Red held back by the cap: still a correction, within the cap.
  const WaterProfile deep = estimate_water({deep_underwater(kScene)});
  EXPECT_GT(deep.amount, 0.0);
  EXPECT_LE(deep.gains[0] / std::min({deep.gains[0], deep.gains[1], deep.gains[2]}), 32.0 + 1e-9);
}

// Every entry point of the correction takes the physical model's lattice when
// the adjustments choose it, whatever the standard profile would call for.
TEST(WaterModel, ThePhysicalModelAlwaysTakesTheWaterLattice) {
  Profile profile = identity_profile();
  profile.physical = estimate_water_model({underwater(kScene)});
  Profile green = profile;
  green.green_cast = 0.8;
  green.recovery_capacity = 0.6;
  const Image8 frame = underwater(kScene);
  for (const Profile& p : {profile, green})
    for (const Adjustments& a :
         {Adjustments{1.0}, Adjustments{0.0}, Adjustments{0.7, 0.5, 0.3}, Adjustments{1.5, 1.0, -1.0}}) {
      SCOPED_TRACE(testing::Message() << p.green_cast << " " << a.strength << " " << a.recovery << " " << a.contrast);
      Adjustments physical = a;
      physical.model = Model::Physical;
      EXPECT_TRUE(plan(p, physical).uses_lattice());
      const Lattice water = make_water_cube(p.physical.water, p, physical);
      EXPECT_EQ(make_recovery_cube(plan(p, physical)).values, water.values);
      EXPECT_EQ(apply_correction(frame, plan(p, physical)), apply_cube(frame, water));
    }
}

}  // namespace
}  // namespace fathomly
