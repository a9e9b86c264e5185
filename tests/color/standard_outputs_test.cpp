// The standard correction's outputs, pinned as digests taken before the second
// correction model was added beside it: a change to any shared routine that moves
// one value of the standard curves, lattices, tables or cube files fails here.
// The profiles use gamma 1 and contrast 0, so that only plain single- and
// double-precision arithmetic enters (no pow, whose last bit differs between C
// libraries).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "color/cube_file.h"
#include "color/curve.h"
#include "color/lattice.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void add(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  template <class T, class A>
  void add(const std::vector<T, A>& v) {
    add(v.data(), v.size() * sizeof(T));
  }
};

Profile profile_of(std::array<double, 3> gains, double black, double white, double green_cast,
                   double recovery_capacity) {
  Profile p;
  p.gains = gains;
  p.gamma = 1.0;
  p.black = black;
  p.white = white;
  p.green_cast = green_cast;
  p.recovery_capacity = recovery_capacity;
  return p;
}

// Every 8-bit color on a coarse grid plus a smooth gradient, so that every
// lattice cell type and the table path are exercised.
Image8 fixture() {
  Image8 image(97, 61);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      image.at(y, x, 0) = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
      image.at(y, x, 1) = static_cast<std::uint8_t>((x * 5 + y * 53) % 256);
      image.at(y, x, 2) = static_cast<std::uint8_t>((x * 91 + y * 7 + 13) % 256);
    }
  return image;
}

Image16 fixture16() {
  const Image8 small = fixture();
  Image16 image(small.width, small.height);
  for (std::size_t i = 0; i < small.data.size(); ++i)
    image.data[i] = static_cast<std::uint16_t>(small.data[i] * 257 + (i % 251));
  return image;
}

struct Case {
  const char* name;
  Profile profile;
  double strength;
  double recovery;
  // Curve with its 8- and 16-bit tables, lattice, corrected 8-bit image, corrected 16-bit image.
  std::uint64_t expected[4];
};

std::uint64_t curve_and_tables(const Profile& p, double strength) {
  const Curve lut = make_lut(plan(p, Adjustments{strength, 0.0, 0.0}));
  Digest d;
  d.add(lut.data(), sizeof(lut));
  d.add(quantize_lut<std::uint8_t>(lut).rows);
  d.add(quantize_lut<std::uint16_t>(lut).rows);
  return d.h;
}

TEST(StandardOutputs, CurvesTablesLatticesAndCorrectedImagesAreUnchanged) {
  const Case cases[] = {
      {"green cast and red lift",
       profile_of({1.6, 1.0, 1.15}, 0.02, 0.94, 0.8, 0.6),
       1.0,
       1.0,
       {0xa5dc765413d5fd22ull, 0x2530bb78a7e2d9f1ull, 0x560a9b051d6b83bbull, 0x7b9f6ef422308b74ull}},
      {"red lift only, strong",
       profile_of({2.2, 1.1, 1.0}, 0.0, 0.96, 0.0, 0.9),
       1.5,
       0.5,
       {0x4f6c73b51d51cf5dull, 0xee08698425a751a7ull, 0x5b624764e6e050afull, 0xd1017e266a12b25aull}},
      {"curve only",
       profile_of({1.25, 1.0, 1.05}, 0.01, 0.98, 0.0, 0.0),
       0.7,
       0.0,
       {0x78933964d2e1f404ull, 0x554be33c688aad6dull, 0xdcd4b7ee563042cfull, 0xeca9a01d875c8ec3ull}},
  };
  const Image8 image = fixture();
  const Image16 image16 = fixture16();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Digest lattice;
    const Adjustments adjustments{c.strength, c.recovery, 0.0};
    lattice.add(make_recovery_cube(plan(c.profile, adjustments)).values);
    Digest corrected;
    corrected.add(apply_correction(image, plan(c.profile, adjustments)).data);
    Digest corrected16;
    if (plan(c.profile, adjustments).uses_lattice())
      corrected16.add(apply_cube(image16, make_recovery_cube(plan(c.profile, adjustments))).data);
    else
      corrected16.add(apply_table(image16, quantize_lut<std::uint16_t>(make_lut(plan(c.profile, adjustments)))).data);
    const std::uint64_t got[4] = {curve_and_tables(c.profile, c.strength), lattice.h, corrected.h, corrected16.h};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], c.expected[k]) << "part " << k;
  }
}

TEST(StandardOutputs, CubeFilesAreUnchanged) {
  testing::TempDir dir;
  const Profile p = profile_of({1.6, 1.0, 1.15}, 0.02, 0.94, 0.8, 0.6);
  write_cube(dir / "curve.cube", make_lut(plan(p, Adjustments{0.8, 0.0, 0.0})));
  write_recovery_cube(dir / "lattice.cube", make_recovery_cube(plan(p, Adjustments{1.0, 1.0, 0.0})));
  const std::string curve = testing::file_digest(dir / "curve.cube");
  const std::string lattice = testing::file_digest(dir / "lattice.cube");
  EXPECT_EQ(curve, "8515:4272927320154816960");
  EXPECT_EQ(lattice, "9062706:15445315186274651255");
}

}  // namespace
}  // namespace fathomly
