/*
 * Tests the .cube writers: write_cube for the 256-row curve and write_recovery_cube for a 3D
 * lattice. Both must write numbers with format_fixed8, whose text must equal printf's "%.8f" for
 * every float. The tests compare each data line with snprintf output, and check the four header
 * lines, line counts, red-fastest order in the lattice and the independence from a comma-decimal
 * locale. They also check that an existing file is fully replaced and that a missing folder
 * throws.
 */
#include "color/cube_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/profiles.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using fixtures::coordinate_lattice;
using fixtures::identity_profile;
using fixtures::underwater_profile;

using testing::read_file;
using testing::TempDir;

// Splits on '\n' without adding an empty piece after a final newline, so "a\nb\n" gives two lines
// and line counts equal row counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string printf_fixed8(float value) {
  // 512 bytes hold "%.8f" of any float, whose integer part can run to 39 digits.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.8f", static_cast<double>(value));
  return buffer;
}

std::string formatted(float value) {
  char buffer[64];
  // format_fixed8 returns the number of characters it wrote, which becomes the string's length.
  return std::string(buffer, format_fixed8(buffer, value));
}

// One data line as the writers must produce it: three values separated by single spaces.
std::string printf_line(const float* rgb) {
  return printf_fixed8(rgb[0]) + " " + printf_fixed8(rgb[1]) + " " + printf_fixed8(rgb[2]);
}

TEST(FixedPointFormat, MatchesPrintfOnEdgeValues) {
  const std::vector<float> values{0.0f,
                                  1.0f,
                                  0.5f,
                                  1.0f / 255.0f,
                                  1.0f / 512.0f,  // exactly halfway at 8 decimals: ties to even
                                  3.0f / 512.0f,
                                  5.0f / 1024.0f,
                                  0.99999994f,
                                  0.999999999f,
                                  4.9999999e-9f,
                                  5.0e-9f,
                                  5.0000001e-9f,
                                  1e-30f,
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::min(),
                                  1.5f,
                                  123456.789f,
                                  16777215.0f,
                                  16777216.0f,
                                  3.0e20f,
                                  -0.0f,
                                  -0.25f,
                                  -1e-12f};
  // The values sit on rounding boundaries, near the smallest floats, at 2^24 where floats stop
  // being consecutive integers, and at large and negative magnitudes, including -0.0.
  for (float v : values) EXPECT_EQ(formatted(v), printf_fixed8(v)) << v;
}

TEST(FixedPointFormat, MatchesPrintfOnRandomValues) {
  std::mt19937 rng(42);
  // Bit patterns of every magnitude from 2^-40 to 2, plus uniform values in 0..1.
  std::uniform_int_distribution<std::uint32_t> bits(0x2b800000u, 0x40000000u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Each of the 100,000 rounds checks one bit-pattern value and one uniform value; ASSERT stops at
  // the first mismatch.
  for (int i = 0; i < 100000; ++i) {
    const std::uint32_t b = bits(rng);
    float v;
    // memcpy reinterprets the random bits as a float without breaking type-aliasing rules.
    std::memcpy(&v, &b, sizeof v);
    ASSERT_EQ(formatted(v), printf_fixed8(v)) << b;
    const float u = unit(rng);
    ASSERT_EQ(formatted(u), printf_fixed8(u)) << u;
  }
}

TEST(CurveFile, TheIdentityCurveHasTheHeaderAndEvenSteps) {
  TempDir dir;
  // Strength zero gives the identity curve, so row i is i/255 in every channel.
  write_cube(dir / "correction.cube", make_lut(plan(identity_profile(), Adjustments{0.0})));
  const std::string text = read_file(dir / "correction.cube");
  const auto lines = lines_of(text);
  // Four header lines plus 256 rows make 260.
  ASSERT_EQ(lines.size(), 260u);
  EXPECT_EQ(lines[0], "TITLE \"Fathomly\"");
  EXPECT_EQ(lines[1], "LUT_1D_SIZE 256");
  EXPECT_EQ(lines[2], "DOMAIN_MIN 0 0 0");
  EXPECT_EQ(lines[3], "DOMAIN_MAX 1 1 1");
  EXPECT_EQ(lines[4], "0.00000000 0.00000000 0.00000000");
  EXPECT_EQ(lines[5], "0.00392157 0.00392157 0.00392157");
  // Row 128 is the float nearest 128/255, which prints as 0.50196081 rather than the double's
  // 0.50196078.
  EXPECT_EQ(lines[132], "0.50196081 0.50196081 0.50196081");
  EXPECT_EQ(lines[259], "1.00000000 1.00000000 1.00000000");
  // The file ends with a newline and uses LF endings only.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(CurveFile, EveryRowIsTheCurveRowAsPrintfWritesIt) {
  TempDir dir;
  const Curve lut = make_lut(plan(underwater_profile(0.8, 0.7), Adjustments{1.3, 0.0, 0.35}));
  write_cube(dir / "c.cube", lut);
  const auto lines = lines_of(read_file(dir / "c.cube"));
  ASSERT_EQ(lines.size(), 260u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lines[4 + i], printf_line(lut[i].data())) << i;
}

TEST(LatticeFile, LinesRunRedFastestThenGreenThenBlue) {
  TempDir dir;
  write_recovery_cube(dir / "r.cube", coordinate_lattice(65));
  const std::string text = read_file(dir / "r.cube");
  const auto lines = lines_of(text);
  // Four header lines plus 65^3 = 274,625 points give 274,629 lines.
  ASSERT_EQ(lines.size(), 274629u);
  EXPECT_EQ(lines[0], "TITLE \"Fathomly color recovery\"");
  EXPECT_EQ(lines[1], "LUT_3D_SIZE 65");
  EXPECT_EQ(lines[2], "DOMAIN_MIN 0 0 0");
  EXPECT_EQ(lines[3], "DOMAIN_MAX 1 1 1");
  // Data lines 1, 2, 66 and 4,226: points (0,0,0), (1,0,0), (0,1,0), (0,0,1).
  EXPECT_EQ(lines[4 + 0], "0.00000000 0.00000000 0.00000000");
  // With 65 points the step is 1/64 = 0.015625.
  EXPECT_EQ(lines[4 + 1], "0.01562500 0.00000000 0.00000000");
  EXPECT_EQ(lines[4 + 65], "0.00000000 0.01562500 0.00000000");
  // Blue first moves after 65 * 65 = 4,225 points.
  EXPECT_EQ(lines[4 + 4225], "0.00000000 0.00000000 0.01562500");
  EXPECT_EQ(lines.back(), "1.00000000 1.00000000 1.00000000");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Neither trailing spaces nor blank lines are allowed.
  EXPECT_EQ(text.find(" \n"), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(LatticeFile, EveryValueOfARecoveryLatticeIsWrittenAsPrintfWritesIt) {
  TempDir dir;
  const Lattice cube = make_recovery_cube(plan(underwater_profile(0.8, 0.7), Adjustments{1.2, 0.9, -0.35}));
  write_recovery_cube(dir / "r.cube", cube);
  const auto lines = lines_of(read_file(dir / "r.cube"));
  ASSERT_EQ(lines.size(), 274629u);
  std::size_t line = 4;
  for (int b = 0; b < 65; ++b)
    for (int g = 0; g < 65; ++g)
      for (int r = 0; r < 65; ++r, ++line)
        ASSERT_EQ(lines[line], printf_line(&cube.values[((static_cast<std::size_t>(r) * 65 + g) * 65 + b) * 3]))
            << r << " " << g << " " << b;
}

TEST(LatticeFile, TheSizeLineFollowsTheLattice) {
  TempDir dir;
  write_recovery_cube(dir / "small.cube", coordinate_lattice(3));
  const auto lines = lines_of(read_file(dir / "small.cube"));
  // A 3-point lattice has 27 data lines with a step of 1/2, so the second point's red is 0.5.
  ASSERT_EQ(lines.size(), 4u + 27u);
  EXPECT_EQ(lines[1], "LUT_3D_SIZE 3");
  EXPECT_EQ(lines[4 + 1], "0.50000000 0.00000000 0.00000000");
}

// Sets a comma-decimal locale for the process (as a Qt application adopts the
// user's) and restores the previous one.
class CommaLocale {
 public:
  // The names are tried in order and the first one setlocale accepts is used; if std::locale
  // refuses the same name, only the C locale changes and active_ is still set.
  CommaLocale() {
    // The returned name is copied because a later setlocale call may overwrite the buffer it
    // points to.
    previous_c_ = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
      if (std::setlocale(LC_ALL, name)) {
        try {
          previous_cpp_ = std::locale::global(std::locale(name));
        } catch (const std::runtime_error&) {
        }
        active_ = true;
        break;
      }
    }
  }
  // Restoring runs even when no locale was found, putting back the same values.
  ~CommaLocale() {
    std::setlocale(LC_ALL, previous_c_.c_str());
    std::locale::global(previous_cpp_);
  }
  bool active() const { return active_; }

 private:
  std::string previous_c_;
  // Until a name succeeds this holds the global locale from construction, so restoring it changes
  // nothing.
  std::locale previous_cpp_;
  bool active_ = false;
};

TEST(CubeFiles, NumbersDoNotFollowACommaDecimalLocale) {
  TempDir dir;
  const Curve lut = make_lut(plan(underwater_profile(0.8, 0.7), Adjustments{1.0}));
  const Lattice cube = make_recovery_cube(plan(underwater_profile(0.8, 0.7), Adjustments{1.0, 1.0}));
  {
    CommaLocale locale;
    ASSERT_TRUE(locale.active()) << "no comma-decimal locale is installed (Debian package locales-all)";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.2f", 0.5);
    // Confirms that printf itself now writes a comma, so the writers are tested under real
    // conditions.
    ASSERT_STREQ(probe, "0,50");  // the locale really is in force
    write_cube(dir / "curve.cube", lut);
    write_recovery_cube(dir / "lattice.cube", cube);
  }
  for (const char* name : {"curve.cube", "lattice.cube"}) {
    const std::string text = read_file(dir / name);
    EXPECT_EQ(text.find(','), std::string::npos) << name;
    EXPECT_EQ(lines_of(text)[4], printf_line(std::string(name) == "curve.cube" ? lut[0].data() : cube.values.data()));
  }
}

TEST(CubeFiles, AnExistingFileIsReplacedWhole) {
  TempDir dir;
  // 20,000 bytes is longer than the new file, so any leftover 'x' would show that the file was not
  // truncated.
  testing::write_file(dir / "c.cube", std::string(20000, 'x'));
  write_cube(dir / "c.cube", make_lut(plan(identity_profile())));
  const std::string text = read_file(dir / "c.cube");
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_EQ(lines_of(text).size(), 260u);
}

TEST(CubeFiles, AMissingFolderFailsWithoutLeavingAFile) {
  TempDir dir;
  // The missing parent folder is not created; each writer throws std::system_error instead.
  EXPECT_THROW(write_cube(dir / "missing" / "c.cube", make_lut(plan(identity_profile()))), std::system_error);
  EXPECT_THROW(write_recovery_cube(dir / "missing" / "r.cube", coordinate_lattice(2)), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace fathomly
