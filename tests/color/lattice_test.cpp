#include "color/lattice.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tests/support/images.h"
#include "tests/support/profiles.h"

namespace fathomly {
namespace {

using fixtures::coordinate_lattice;
using fixtures::identity_profile;
using fixtures::random_image;
using fixtures::underwater_profile;

// The curve value of one channel at coordinate a, interpolated between the 256 points.
double curve_at(const Curve& lut, int channel, double a) {
  const double p = a * 255.0;
  const int k = std::min(static_cast<int>(p), 254);
  return lut[k][channel] + (p - k) * (static_cast<double>(lut[k + 1][channel]) - lut[k][channel]);
}

// Trilinear interpolation of one pixel exactly as described: the cell from the
// truncated coordinate, corners red-outermost, weights and sum in single precision.
template <class T>
std::array<T, 3> reference_pixel(const Lattice& cube, const T* px) {
  const float max = static_cast<float>(std::numeric_limits<T>::max());
  const auto scale = static_cast<float>(static_cast<double>(cube.n - 1) / max);
  int lower[3];
  float f[3];
  for (int c = 0; c < 3; ++c) {
    const float u = static_cast<float>(px[c]) * scale;
    lower[c] = std::min(static_cast<int>(u), cube.n - 2);
    f[c] = u - static_cast<float>(lower[c]);
  }
  float acc[3] = {0.0f, 0.0f, 0.0f};
  for (int o_r = 0; o_r < 2; ++o_r)
    for (int o_g = 0; o_g < 2; ++o_g)
      for (int o_b = 0; o_b < 2; ++o_b) {
        const float w = (o_r ? f[0] : 1.0f - f[0]) * (o_g ? f[1] : 1.0f - f[1]) * (o_b ? f[2] : 1.0f - f[2]);
        for (int c = 0; c < 3; ++c) acc[c] += cube.at(lower[0] + o_r, lower[1] + o_g, lower[2] + o_b, c) * w;
      }
  std::array<T, 3> out{};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<T>(std::nearbyint(std::clamp(acc[c], 0.0f, 1.0f) * max));
  return out;
}

struct NeedCase {
  double green_cast, recovery_capacity, strength, recovery;
  bool expected;
};
class LatticeNeed : public ::testing::TestWithParam<NeedCase> {};

TEST_P(LatticeNeed, DependsOnStrengthCastAndRecovery) {
  const NeedCase& c = GetParam();
  EXPECT_EQ(
      plan(identity_profile(c.green_cast, c.recovery_capacity), Adjustments{c.strength, c.recovery}).uses_lattice(),
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LatticeNeed,
                         ::testing::Values(NeedCase{0.9, 1.0, 0.0, 1.0, false},    // strength 0: never
                                           NeedCase{0.9, 1.0, -0.5, 1.0, false},   // nor below
                                           NeedCase{0.05, 0.0, 0.01, 0.0, true},   // any cast at any strength
                                           NeedCase{0.0, 0.0, 1.0, 1.0, false},    // nothing to recover
                                           NeedCase{0.0, 0.3, 1.0, 1.0, true},     // recovery asked and possible
                                           NeedCase{0.0, 0.3, 1.0, 0.0, false}));  // recovery off

TEST(RecoveryLattice, ThePointOfQuarterThreeQuartersHalfShiftsGreenToBlueAndLiftsRed) {
  struct Case {
    double green_cast, recovery;
    std::array<float, 3> expected;
  };
  for (const Case& c : {Case{1.0, 1.0, {0.5214f, 0.6796f, 0.6496f}}, Case{1.0, 0.0, {0.25f, 0.6796f, 0.6496f}},
                        Case{0.0, 1.0, {0.51f, 0.75f, 0.5f}}}) {
    const Lattice cube = make_recovery_cube(plan(identity_profile(c.green_cast, 1.0), Adjustments{1.0, c.recovery}));
    ASSERT_EQ(cube.n, 65);
    ASSERT_EQ(cube.values.size(), 65u * 65u * 65u * 3u);
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(cube.at(16, 48, 32, ch), c.expected[ch], 1e-4) << c.green_cast << " " << c.recovery << " " << ch;
  }
}

// Strength enters the two steps differently: the green step multiplies it with
// the cast amount before clamping to 0..1, the red step clamps it alone. With a
// cast other than 1 and a strength above 1 the two forms give different values
// at the point (0.25, 0.75, 0.5), whose masks are all 1 and whose excess is 0.22:
// green amount = clamp(cast x strength, 0, 1), red amount = 0.65 x clamp(strength, 0, 1).
TEST(RecoveryLattice, StrengthIsMultipliedWithTheCastInTheGreenStepAndClampedAloneInTheRedStep) {
  struct Case {
    double green_cast, strength;
    std::array<float, 3> expected;
  };
  for (const Case& c : {Case{0.5, 1.5, {0.51858f, 0.69720f, 0.61220f}},     // green amount 0.75, red 0.65
                        Case{0.5, 1.0, {0.51572f, 0.71480f, 0.57480f}},     // green amount 0.5, red 0.65
                        Case{0.5, 0.5, {0.38143f, 0.73240f, 0.53740f}},     // green amount 0.25, red 0.325
                        Case{2.0, 0.5, {0.38572f, 0.67960f, 0.64960f}}}) {  // green 1 (clamped), red 0.325
    const Lattice cube = make_recovery_cube(plan(identity_profile(c.green_cast, 1.0), Adjustments{c.strength, 1.0}));
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(cube.at(16, 48, 32, ch), c.expected[ch], 1e-4) << c.green_cast << " " << c.strength << " " << ch;
  }
}

TEST(RecoveryLattice, BlackAndWhiteCornersHoldTheCurveThenContrast) {
  const Profile p = underwater_profile(1.0, 1.0);
  const Curve lut = make_lut(plan(p, Adjustments{1.2}));
  const Lattice cube = make_recovery_cube(plan(p, Adjustments{1.2, 1.0, 0.5}));
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(cube.at(0, 0, 0, c), contrast_curve(lut[0][c], 0.5f), 1e-7);
    EXPECT_NEAR(cube.at(64, 64, 64, c), contrast_curve(lut[255][c], 0.5f), 1e-7);
  }
}

TEST(RecoveryLattice, WithoutCastOrRecoveryEveryPointHoldsTheCurve) {
  const Profile p = underwater_profile(0.0, 0.9);
  const Curve lut = make_lut(plan(p, Adjustments{0.8}));
  for (double contrast : {0.0, -0.6}) {
    const Lattice cube = make_recovery_cube(plan(p, Adjustments{0.8, 0.0, contrast}));
    for (int i = 0; i < 65; i += 3)
      for (int j = 0; j < 65; j += 5)
        for (int k = 0; k < 65; k += 7) {
          const int idx[3] = {i, j, k};
          for (int c = 0; c < 3; ++c) {
            const auto base = static_cast<float>(curve_at(lut, c, idx[c] / 64.0));
            ASSERT_NEAR(cube.at(i, j, k, c), contrast_curve(base, static_cast<float>(contrast)), 2e-7)
                << i << " " << j << " " << k << " " << c;
          }
        }
  }
}

TEST(RecoveryLattice, ShiftsAndLiftsStayWithinTheirBounds) {
  const Profile p = identity_profile(1.0, 1.0);
  const Lattice plain = make_recovery_cube(plan(identity_profile(0.0, 0.0), Adjustments{1.0}));
  const Lattice cube = make_recovery_cube(plan(p, Adjustments{1.5, 1.0}));
  for (std::size_t i = 0; i < cube.values.size(); i += 3) {
    EXPECT_GE(cube.values[i], plain.values[i] - 1e-6f);           // red only rises
    EXPECT_GE(plain.values[i + 1] - cube.values[i + 1], -1e-6f);  // green only falls
    EXPECT_LE(plain.values[i + 1] - cube.values[i + 1], 0.0704f + 1e-6f);
    EXPECT_LE(cube.values[i + 2] - plain.values[i + 2], 0.1496f + 1e-6f);
    for (int c = 0; c < 3; ++c) {
      ASSERT_GE(cube.values[i + c], 0.0f);
      ASSERT_LE(cube.values[i + c], 1.0f);
    }
  }
}

TEST(LatticeApplication, TheCoordinateLatticeReturnsEveryValueUnchanged) {
  const Lattice cube = coordinate_lattice(65);
  Image8 all8(256, 1);
  for (int v = 0; v < 256; ++v) {
    all8.at(0, v, 0) = static_cast<std::uint8_t>(v);
    all8.at(0, v, 1) = static_cast<std::uint8_t>(255 - v);
    all8.at(0, v, 2) = static_cast<std::uint8_t>((v * 7) % 256);
  }
  EXPECT_EQ(apply_cube(all8, cube), all8);
  Image16 all16(65536, 1);
  for (int v = 0; v < 65536; ++v) {
    all16.at(0, v, 0) = static_cast<std::uint16_t>(v);
    all16.at(0, v, 1) = static_cast<std::uint16_t>(65535 - v);
    all16.at(0, v, 2) = static_cast<std::uint16_t>((v * 7919) % 65536);
  }
  EXPECT_EQ(apply_cube(all16, cube), all16);
}

TEST(LatticeApplication, ZeroUsesTheFirstPointAndTheLargestValueTheLast) {
  const Lattice cube = make_recovery_cube(plan(underwater_profile(0.7, 0.8), Adjustments{1.0, 1.0, 0.3}));
  Image16 corners(2, 1);
  corners.data = {0, 0, 0, 65535, 65535, 65535};
  const Image16 out = apply_cube(corners, cube);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out.at(0, 0, c), std::nearbyint(cube.at(0, 0, 0, c) * 65535.0f));
    EXPECT_EQ(out.at(0, 1, c), std::nearbyint(cube.at(64, 64, 64, c) * 65535.0f));
  }
}

template <class T>
void check_against_reference(int n) {
  Lattice cube = make_recovery_cube(plan(underwater_profile(0.7, 0.8), Adjustments{1.1, 0.8, 0.2}));
  if (n != 65) {
    cube = coordinate_lattice(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.1f, 1.1f);  // some values outside 0..1 to exercise the clamp
    for (float& v : cube.values) v = dist(rng);
  }
  // More than 65,536 pixels, an odd count, two bands.
  const Image<T> image = random_image<T>(301, 241, 11);
  // Pixels in the lattice's last cell, whose corners include the last point,
  // the one a four-float read would overrun, next to each other and to others.
  Image<T> bright = random_image<T>(1001, 1, 12);
  constexpr int top = std::numeric_limits<T>::max();
  for (std::size_t i = 0; i < bright.pixel_count(); ++i)
    if (i % 5 != 0)
      for (int c = 0; c < 3; ++c) bright.data[3 * i + c] = static_cast<T>(top - (i * 7 + c * 3) % 5);
  for (const Image<T>* tested : std::array<const Image<T>*, 2>{&image, &bright}) {
    const Image<T> out = apply_cube(*tested, cube);
    for (std::size_t i = 0; i < tested->pixel_count(); ++i) {
      const auto expected = reference_pixel(cube, tested->data.data() + 3 * i);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.data[3 * i + c], expected[c]) << "pixel " << i << " n " << n;
    }
  }
}

// Both vector widths: pixels in pairs where the processor has AVX2, one at a
// time otherwise. Each must give the trilinear rule's result exactly.
class LatticeVectors : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { allow_wide_lattice_vectors(GetParam()); }
  void TearDown() override { allow_wide_lattice_vectors(true); }
};

TEST_P(LatticeVectors, MatchTheTrilinearRuleForEveryPixel) {
  check_against_reference<std::uint8_t>(65);
  check_against_reference<std::uint16_t>(65);
  check_against_reference<std::uint8_t>(2);
  check_against_reference<std::uint16_t>(17);
}

template <class T>
void check_pieces_and_threads() {
  const Lattice cube = make_recovery_cube(plan(underwater_profile(0.7, 0.8), Adjustments{1.0, 1.0}));
  const Image<T> image = random_image<T>(400, 330, 5);  // 132,000 pixels: three chunks
  const Image<T> whole = apply_cube(image, cube);
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    Image<T> out(image.width, image.height);
    apply_cube(image.data.data(), out.data.data(), image.pixel_count(), cube, threads);
    ASSERT_EQ(out, whole) << threads << " threads";
  }
  // Blocks of 32 rows, as the photo exporter calls it, in place.
  Image<T> blocks = image;
  for (int y = 0; y < image.height; y += 32) {
    const int rows = std::min(32, image.height - y);
    apply_cube(blocks.row(y), blocks.row(y), static_cast<std::size_t>(rows) * image.width, cube);
  }
  EXPECT_EQ(blocks, whole);
}

TEST_P(LatticeVectors, GiveTheSameImageInPiecesOnThreadsAndInPlace) {
  check_pieces_and_threads<std::uint8_t>();
  check_pieces_and_threads<std::uint16_t>();
}

INSTANTIATE_TEST_SUITE_P(Widths, LatticeVectors, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Narrow"; });

// 8-bit pixels drawn from `colors` colors, as a photo repeats its colors. Half
// of the colors share their low bits with another color, which differs only
// in its high bits.
Image8 palette_image(int width, int height, int colors, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 255);
  std::vector<std::array<std::uint8_t, 3>> palette;
  while (static_cast<int>(palette.size()) < colors) {
    const std::array<std::uint8_t, 3> color{static_cast<std::uint8_t>(level(rng)),
                                            static_cast<std::uint8_t>(level(rng)),
                                            static_cast<std::uint8_t>(level(rng))};
    palette.push_back(color);
    palette.push_back({static_cast<std::uint8_t>(color[0] ^ 0x20), static_cast<std::uint8_t>(color[1] ^ 0xC0),
                       static_cast<std::uint8_t>(color[2] ^ 0x40)});
  }
  std::uniform_int_distribution<std::size_t> pick(0, palette.size() - 1);
  Image8 image(width, height);
  for (std::size_t i = 0; i < image.pixel_count(); ++i) {
    const auto& color = palette[pick(rng)];
    std::copy(color.begin(), color.end(), image.data.begin() + static_cast<std::ptrdiff_t>(3 * i));
  }
  return image;
}

// Pastes `rows` rows of noise into `image` from row `top`.
void paste_noise(Image8& image, int top, int rows, unsigned seed) {
  const Image8 noise = random_image<std::uint8_t>(image.width, rows, seed);
  std::copy(noise.data.begin(), noise.data.end(),
            image.data.begin() + static_cast<std::ptrdiff_t>(3 * image.width * top));
}

// The lattice applied without remembering any color (checked against the
// trilinear rule above).
Image8 unremembered(const Image8& image, const Lattice& cube) {
  allow_color_memo(false);
  Image8 out = apply_cube(image, cube);
  allow_color_memo(true);
  return out;
}

// The results of 8-bit colors met before are remembered; they must be the
// lattice's own whatever came before them.
class RememberedColors : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { allow_wide_lattice_vectors(GetParam()); }
  void TearDown() override { allow_wide_lattice_vectors(true); }
};

TEST_P(RememberedColors, AreTheLatticesOwnResultsBlockAfterBlockThroughNoiseAndBack) {
  const Lattice cube = make_recovery_cube(plan(underwater_profile(0.7, 0.8), Adjustments{1.0, 1.0, 0.2}));
  // Repeated colors, then noise long enough to be taken without the memory,
  // then repeated colors again, beyond the stretch the noise sets off.
  Image8 image = palette_image(1001, 560, 3000, 21);
  paste_noise(image, 100, 20, 22);
  const Image8 expected = unremembered(image, cube);
  for (unsigned threads : {1u, 2u}) {
    Image8 out = image;
    const CubeApplier apply(cube, threads);
    for (int y = 0; y < image.height; y += 32) {
      const int rows = std::min(32, image.height - y);
      apply(out.row(y), out.row(y), static_cast<std::size_t>(rows) * image.width);
    }
    EXPECT_EQ(out, expected) << threads << " threads";
  }
  // And one image at a time, not in place.
  EXPECT_EQ(apply_cube(image, cube), expected);
}

TEST_P(RememberedColors, OfOneLatticeAreNeverTheResultsOfAnother) {
  const Lattice first = make_recovery_cube(plan(underwater_profile(0.7, 0.8), Adjustments{1.0, 1.0, 0.2}));
  const Lattice second = make_recovery_cube(plan(underwater_profile(0.3, 0.5), Adjustments{0.6, 0.4, -0.3}));
  const Image8 image = palette_image(64, 40, 40, 23);
  const Image8 expected_first = unremembered(image, first), expected_second = unremembered(image, second);
  ASSERT_NE(expected_first, expected_second);
  // Two appliers block after block, side by side, and more single
  // applications, in no regular order, than the memory tells apart before it
  // starts afresh.
  const CubeApplier apply_first(first, 1), apply_second(second, 1);
  Image8 out_first(image.width, image.height), out_second(image.width, image.height);
  for (int y = 0; y < image.height; y += 8) {
    const std::size_t at = 3 * static_cast<std::size_t>(image.width) * y,
                      pixels = 8 * static_cast<std::size_t>(image.width);
    apply_first(image.data.data() + at, out_first.data.data() + at, pixels);
    apply_second(image.data.data() + at, out_second.data.data() + at, pixels);
  }
  EXPECT_EQ(out_first, expected_first);
  EXPECT_EQ(out_second, expected_second);
  std::mt19937 rng(24);
  for (int round = 0; round < 600; ++round) {
    if (rng() % 2 == 0)
      ASSERT_EQ(apply_cube(image, first), expected_first) << "round " << round;
    else
      ASSERT_EQ(apply_cube(image, second), expected_second) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, RememberedColors, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Narrow"; });

TEST(LatticeApplication, FloatSamplesAndMalformedLatticesAreRefused) {
  const Lattice cube = coordinate_lattice(3);
  try {
    apply_cube(ImageF(2, 2), cube);
    FAIL() << "no exception";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Color recovery requires unsigned 8-bit or 16-bit RGB.");
  }
  Lattice short_cube = cube;
  short_cube.values.pop_back();
  EXPECT_THROW(apply_cube(Image8(2, 2), short_cube), ValueError);
  Lattice tiny;
  tiny.n = 1;
  tiny.values.assign(3, 0.5f);
  EXPECT_THROW(apply_cube(Image8(2, 2), tiny), ValueError);
}

TEST(Correction, StrengthZeroIsTheCurveWhateverTheCastAndRecovery) {
  const Image8 image = random_image<std::uint8_t>(64, 48, 2);
  const Profile p = underwater_profile(0.9, 1.0);
  EXPECT_EQ(apply_correction(image, plan(p, Adjustments{0.0, 1.0, 0.4})),
            apply_lut(image, make_lut(plan(p, Adjustments{0.0, 0.0, 0.4}))));
}

TEST(Correction, UsesTheLatticeExactlyWhenItIsNeeded) {
  const Image8 image = random_image<std::uint8_t>(64, 48, 4);
  const Profile cast = underwater_profile(0.9, 1.0);
  EXPECT_EQ(apply_correction(image, plan(cast, Adjustments{1.0, 0.0, -0.3})),
            apply_cube(image, make_recovery_cube(plan(cast, Adjustments{1.0, 0.0, -0.3}))));
  const Profile plain = underwater_profile(0.0, 1.0);
  EXPECT_EQ(apply_correction(image, plan(plain, Adjustments{1.0, 0.0, -0.3})),
            apply_lut(image, make_lut(plan(plain, Adjustments{1.0, 0.0, -0.3}))));
  EXPECT_EQ(apply_correction(image, plan(plain, Adjustments{1.0, 0.5})),
            apply_cube(image, make_recovery_cube(plan(plain, Adjustments{1.0, 0.5}))));
  EXPECT_NE(apply_correction(image, plan(plain, Adjustments{1.0, 0.5})),
            apply_correction(image, plan(plain, Adjustments{1.0})));
}

}  // namespace
}  // namespace fathomly
