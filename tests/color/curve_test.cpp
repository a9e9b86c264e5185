/*
 * Tests the tone-curve path: contrast_curve, make_lut building a 256-row RGB Curve from a planned
 * correction, quantize_lut turning it into 8-bit or 16-bit ChannelTables, and apply_table and
 * apply_lut applying those to images. The tests check identity cases, range clamping, exact levels
 * for contrast, gains and strength, and 16-bit interpolation between curve points. They also check
 * that float and mismatched inputs are refused, and that results match in place and in short runs.
 */
#include "color/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "base/errors.h"
#include "tests/support/images.h"
#include "tests/support/profiles.h"

namespace fathomly {
namespace {

using fixtures::identity_profile;
using fixtures::random_image;
using fixtures::underwater_profile;

// Expects call to throw ValueError with exactly this message; returning normally fails, and other
// exception types escape and fail the test.
void expect_message(const std::function<void()>& call, const char* message) {
  try {
    call();
    FAIL() << "no exception";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST(ContrastCurve, ZeroReturnsTheInputUntouchedEvenOutsideTheRange) {
  for (double v : {-0.25, 0.0, 0.3, 1.0, 1.7}) {
    // Zero contrast returns the input exactly, even below 0 or above 1, in both double and float.
    EXPECT_EQ(contrast_curve(v, 0.0), v);
    EXPECT_EQ(contrast_curve(static_cast<float>(v), 0.0f), static_cast<float>(v));
  }
}

TEST(ContrastCurve, KeepsEndsAndMiddleAndIsSymmetric) {
  for (double c : {-1.0, -0.4, 0.5, 1.0}) {
    EXPECT_EQ(contrast_curve(0.0, c), 0.0);
    EXPECT_EQ(contrast_curve(1.0, c), 1.0);
    EXPECT_DOUBLE_EQ(contrast_curve(0.5, c), 0.5);
    // The curve is point-symmetric about 0.5: f(1 - v) = 1 - f(v).
    for (double v : {0.1, 0.25, 0.4}) EXPECT_NEAR(contrast_curve(1.0 - v, c), 1.0 - contrast_curve(v, c), 1e-12);
  }
  EXPECT_LT(contrast_curve(0.25, 1.0), 0.25);  // steeper mid-tones
  EXPECT_GT(contrast_curve(0.25, -1.0), 0.25);
  // 1.4 is clamped to 1 first, and the curve keeps 1 at 1.
  EXPECT_EQ(contrast_curve(1.4, 0.5), 1.0);  // clamped before the curve
}

TEST(ContrastCurve, OutOfRangeContrastIsClamped) {
  for (double v : {0.1, 0.3, 0.8}) {
    EXPECT_EQ(contrast_curve(v, 2.5), contrast_curve(v, 1.0));
    EXPECT_EQ(contrast_curve(v, -3.0), contrast_curve(v, -1.0));
    EXPECT_EQ(contrast_curve(static_cast<float>(v), 2.5f), contrast_curve(static_cast<float>(v), 1.0f));
  }
}

TEST(ToneCurve, StrengthZeroGivesIdentityTablesInBothDepths) {
  const Curve lut = make_lut(plan(underwater_profile(0.6, 0.8), Adjustments{0.0}));
  // Strength zero leaves row v holding v in every channel; the 16-bit table has 65,536 rows.
  const Table8 t8 = quantize_lut<std::uint8_t>(lut);
  ASSERT_EQ(t8.rows.size(), 256u);
  for (int v = 0; v < 256; ++v)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(t8.rows[v][c], v) << v;
  const Table16 t16 = quantize_lut<std::uint16_t>(lut);
  ASSERT_EQ(t16.rows.size(), 65536u);
  for (int v = 0; v < 65536; ++v)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(t16.rows[v][c], v) << v;
}

TEST(ToneCurve, TheIdentityProfileGivesTheIdentityCurveAtEveryStrength) {
  for (double strength : {0.0, 0.5, 1.0, 1.5}) {
    const Curve lut = make_lut(plan(identity_profile(), Adjustments{strength}));
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(lut[i][c], static_cast<float>(i / 255.0)) << strength << " " << i;
  }
}

TEST(ToneCurve, ContrastMovesTheEightBitLevels) {
  const Table8 up = quantize_lut<std::uint8_t>(make_lut(plan(identity_profile(), Adjustments{1.0, 0.0, 1.0})));
  EXPECT_EQ(up.rows[0][0], 0);
  // Full contrast pulls 64 down to 26 and pushes 192 up to 230, mirror images because 64 + 192 =
  // 26 + 230 = 256.
  EXPECT_EQ(up.rows[64][0], 26);
  EXPECT_EQ(up.rows[192][1], 230);
  EXPECT_EQ(up.rows[255][2], 255);
  const Table8 down = quantize_lut<std::uint8_t>(make_lut(plan(identity_profile(), Adjustments{1.0, 0.0, -1.0})));
  // Negative contrast moves the same levels toward the middle: 64 becomes 93 and 192 becomes 162.
  EXPECT_EQ(down.rows[64][0], 93);
  EXPECT_EQ(down.rows[192][2], 162);
}

TEST(ToneCurve, GainsScaleAChannelAndStrengthBlends) {
  Profile p = identity_profile();
  p.gains = {2.0, 1.0, 1.0};
  const Table8 full = quantize_lut<std::uint8_t>(make_lut(plan(p, Adjustments{1.0})));
  // A red gain of 2 doubles 100 to 200 and 127 to 254, while 128 would give 256 and clips to 255.
  EXPECT_EQ(full.rows[100][0], 200);
  EXPECT_EQ(full.rows[127][0], 254);
  EXPECT_EQ(full.rows[128][0], 255);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(full.rows[v][1], v);
    ASSERT_EQ(full.rows[v][2], v);
  }
  // Half strength blends halfway between the identity and the gain, so 100 becomes 150.
  EXPECT_EQ(quantize_lut<std::uint8_t>(make_lut(plan(p, Adjustments{0.5}))).rows[100][0], 150);
}

TEST(ToneCurve, OutOfRangeStrengthAndContrastAreClamped) {
  const Profile p = underwater_profile(0.6, 0.8);
  EXPECT_EQ(make_lut(plan(p, Adjustments{-1.0})), make_lut(plan(p, Adjustments{0.0})));
  EXPECT_EQ(make_lut(plan(p, Adjustments{2.0})), make_lut(plan(p, Adjustments{1.5})));
  // 1.5 differs from 1.0, so the upper strength limit is 1.5, not 1.
  EXPECT_NE(make_lut(plan(p, Adjustments{1.5})), make_lut(plan(p, Adjustments{1.0})));
  EXPECT_EQ(make_lut(plan(p, Adjustments{1.0, 0.0, 2.5})), make_lut(plan(p, Adjustments{1.0, 0.0, 1.0})));
  EXPECT_EQ(make_lut(plan(p, Adjustments{1.0, 0.0, -3.0})), make_lut(plan(p, Adjustments{1.0, 0.0, -1.0})));
}

TEST(ToneCurve, BlackAndWhiteStretchAndGammaLifts) {
  const Curve lut = make_lut(plan(underwater_profile(0.6, 0.8), Adjustments{1.0}));
  // Below black the green curve is 0; at or above white times the gain it is 1.
  EXPECT_EQ(lut[5][1], 0.0f);
  EXPECT_EQ(lut[250][1], 1.0f);
  // Green mid level: ((x - black) / (white - black)) ^ gamma.
  const double x = 128 / 255.0;
  EXPECT_NEAR(lut[128][1], std::pow((x - 0.02) / 0.93, 0.93), 1e-7);
}

TEST(ChannelTables, SixteenBitLevelsOnCurvePointsAndBetween) {
  const Curve lut = make_lut(plan(underwater_profile(0.6, 0.8), Adjustments{1.0, 0.0, 0.3}));
  const Table16 t = quantize_lut<std::uint16_t>(lut);
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(t.rows[257 * k][c], std::nearbyint(static_cast<double>(lut[k][c]) * 65535.0)) << k;
  // Between points the curve is interpolated, never reduced to 8-bit steps.
  const double p = (257 * 100 + 128) / 257.0;
  const double expected = lut[100][0] + (p - 100) * (static_cast<double>(lut[101][0]) - lut[100][0]);
  EXPECT_EQ(t.rows[257 * 100 + 128][0], std::nearbyint(expected * 65535.0));
  // The row differs from row 25,700, so the table is not stepped at 8-bit points.
  EXPECT_NE(t.rows[257 * 100 + 128][0], t.rows[257 * 100][0]);
}

TEST(ChannelTables, FloatSamplesAreRefused) {
  const char* message = "Color correction requires unsigned 8-bit or 16-bit RGB.";
  const Curve lut = make_lut(plan(identity_profile()));
  // All three entry points refuse float samples with the same message.
  expect_message([&] { quantize_lut<float>(lut); }, message);
  expect_message([&] { apply_lut(ImageF(2, 2), lut); }, message);
  expect_message([&] { apply_table(ImageF(2, 2), ChannelTable<float>{}); }, message);
}

TEST(ChannelTables, AMismatchedTableOrNonRgbImageIsRefused) {
  // A 16-bit image with a 256-row table is refused, as is a one-channel 8-bit image.
  EXPECT_THROW(apply_table(Image16(2, 2), Table16{std::vector<std::array<std::uint16_t, 3>>(256)}), ValueError);
  EXPECT_THROW(apply_table(Image8(2, 2, 1), quantize_lut<std::uint8_t>(make_lut(plan(identity_profile())))),
               ValueError);
}

template <class T>
void check_lookup() {
  const ChannelTable<T> table =
      quantize_lut<T>(make_lut(plan(underwater_profile(0.6, 0.8), Adjustments{1.2, 0.0, -0.4})));
  // Several bands' worth of pixels (enough for the paired 8-bit lookup), and a
  // count that is not a multiple of four.
  Image<T> image = random_image<T>(601, 449, 7);
  const Image<T> out = apply_table(image, table);
  // Samples are interleaved RGB, so sample i uses channel i % 3.
  for (std::size_t i = 0; i < image.data.size(); ++i) ASSERT_EQ(out.data[i], table.rows[image.data[i]][i % 3]) << i;
  // apply_lut must give the same image as quantizing and then applying the table.
  EXPECT_EQ(apply_lut(image, make_lut(plan(underwater_profile(0.6, 0.8), Adjustments{1.2, 0.0, -0.4}))), out);
  // In place, as the photo exporter corrects bands of rows.
  apply_table(image.data.data(), image.data.data(), image.pixel_count(), table);
  EXPECT_EQ(image, out);
}

TEST(ChannelTables, ShortRunsGiveTheSameValuesAsLongOnes) {
  const Table8 table =
      quantize_lut<std::uint8_t>(make_lut(plan(underwater_profile(0.6, 0.8), Adjustments{0.9, 0.0, 0.6})));
  const Image8 image = random_image<std::uint8_t>(700, 400, 9);
  const Image8 whole = apply_table(image, table);
  Image8 rows = image;
  // Running 700 pixels per call, row by row, must give the same bytes as one call over the whole
  // image.
  for (int y = 0; y < image.height; ++y) apply_table(rows.row(y), rows.row(y), image.width, table);
  EXPECT_EQ(rows, whole);
}

TEST(ChannelTables, ApplyLooksUpEveryChannelInBothDepthsAndInPlace) {
  check_lookup<std::uint8_t>();
  check_lookup<std::uint16_t>();
}

}  // namespace
}  // namespace fathomly
