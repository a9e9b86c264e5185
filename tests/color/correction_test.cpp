/*
 * Tests plan(), which turns a profile and Adjustments into a Correction. The tests check that each
 * setting is clamped once to its own range, that recorded() returns the strength exactly as given
 * alongside the clamped recovery and contrast, that the physical model always uses the lattice,
 * and that percentages become fractions.
 */
#include "base/correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/profiles.h"

namespace fathomly {
namespace {

using fixtures::identity_profile;

// Not-a-number inputs show where each setting lands when the value cannot be compared.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One Adjustments as given, and the strength, recovery and contrast that plan must store.
struct LimitCase {
  Adjustments given;
  double strength, recovery, contrast;
};

// Each setting is limited to its own range once, here; the strength as given
// stays for the report.
TEST(CorrectionTest, EverySettingIsLimitedToItsRangeAndTheStrengthAsGivenIsKeptForTheReport) {
  // The cases bound strength to 0..1.5, recovery to 0..1 and contrast to -1..1; for example {2.5,
  // 1.7, -3.0} becomes 1.5, 1.0, -1.0, and all-NaN becomes 0, 0, -1.
  const LimitCase cases[] = {
      {{1.0, 0.4, 0.35}, 1.0, 0.4, 0.35}, {{2.5, 1.7, -3.0}, 1.5, 1.0, -1.0},   {{-0.5, -1.0, 4.0}, 0.0, 0.0, 1.0},
      {{1.5, 1.0, -1.0}, 1.5, 1.0, -1.0}, {{kNaN, kNaN, kNaN}, 0.0, 0.0, -1.0},
  };
  for (const LimitCase& c : cases) {
    const Correction correction = plan(identity_profile(), c.given);
    EXPECT_EQ(correction.strength, c.strength) << c.given.strength;
    EXPECT_EQ(correction.recovery, c.recovery) << c.given.recovery;
    EXPECT_EQ(correction.contrast, c.contrast) << c.given.contrast;
    const Adjustments recorded = correction.recorded();
    // NaN never equals itself, so a NaN strength counts as kept when both sides are NaN.
    EXPECT_TRUE(recorded.strength == c.given.strength ||
                (std::isnan(recorded.strength) && std::isnan(c.given.strength)));
    EXPECT_EQ(recorded.recovery, c.recovery);
    EXPECT_EQ(recorded.contrast, c.contrast);
  }
}

TEST(CorrectionTest, ThePhysicalModelAlwaysTakesTheLattice) {
  // Physical uses the lattice even when every setting is zero, while Standard at full strength
  // without recovery does not.
  EXPECT_TRUE(plan(identity_profile(), Adjustments{0.0, 0.0, 0.0, Model::Physical}).uses_lattice());
  EXPECT_FALSE(plan(identity_profile(), Adjustments{1.0, 0.0, 0.0, Model::Standard}).uses_lattice());
}

// The window's sliders and the command line's options give percentages.
TEST(CorrectionTest, PercentagesBecomeFractions) {
  // 150, 40 and -35 percent become 1.5, 0.4 and -0.35; 100, 0, 0 with the default model equals
  // default-built Adjustments.
  EXPECT_EQ(adjustments_from_percent(150, 40, -35, Model::Physical), (Adjustments{1.5, 0.4, -0.35, Model::Physical}));
  EXPECT_EQ(adjustments_from_percent(100, 0, 0), Adjustments{});
}

}  // namespace
}  // namespace fathomly
