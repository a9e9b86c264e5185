// A file's correction as a grading LUT: its file, and what ffmpeg's lut3d
// filter makes of it compared with the exported copy.
#include "engine/lut_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/engine.h"
#include "engine/grading_lut.h"
#include "engine/photo_export.h"
#include "media/png_writer.h"
#include "tests/support/images.h"
#include "tests/support/photo_files.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/test_support.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

// Splits only on '\n' and drops the separators. The loop stops once start reaches the end, so a
// final newline adds no empty last line: "a\nb\n" gives {"a", "b"}, and text with no newline gives
// one line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // For the last piece, find returns npos and substr takes the rest. The break stops start =
    // npos + 1 from wrapping round to 0.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The largest difference of one sample between two images of one size.
int largest_difference(const Image8& a, const Image8& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // 255 is the largest gap two 8-bit samples can have, so a size mismatch fails any tolerance
  // check once the EXPECTs above have reported it.
  if (a.data.size() != b.data.size()) return 255;
  int largest = 0;
  // Samples are compared at the same index across all channels, so the result is the worst
  // single-channel error anywhere in the picture.
  for (std::size_t i = 0; i < a.data.size(); ++i) largest = std::max(largest, std::abs(a.data[i] - b.data[i]));
  return largest;
}

// Each test gets a fresh temporary folder holding a 96 x 64 synthetic scene saved as PNG, plus the
// engine's analysis of that file; the tests build their plans from its profile.
class LutExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = dir / "reef.png";
    write_png(source, fixtures::underwater_scene(96, 64, 7));
    // Runs after write_png because analyze reads the source from disk.
    analysis = engine.analyze(source, cancel);
  }

  TempDir dir;
  fs::path source;
  Engine engine;
  CancelToken cancel;
  AnalysisPtr analysis;
};

TEST_F(LutExportTest, TheFileIsA3DCubeWithATitleNamingTheSourceAndTheSettingsAndLfLineEnds) {
  const Adjustments adjustments{1.2, 0.4, 0.35, Model::Standard};
  for (const int size : {33, 65}) {
    const fs::path out = dir / ("reef-" + std::to_string(size) + ".cube");
    // The last argument is false and each size writes a new file name, so no existing file is in
    // the way.
    save_lut(source, out, plan(analysis->profile, adjustments), size, false);
    const std::string text = read_file(out);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = lines_of(text);
    // Four header lines, then one line per lattice point: 4 + 33³ = 35941 lines at 33 points, and
    // 4 + 65³ = 274629 at 65.
    ASSERT_EQ(lines.size(), 4u + static_cast<std::size_t>(size * size * size));
    // The settings as the title shows them: 1.2 becomes "strength 120%", 0.4 becomes "recovery
    // 40%", 0.35 becomes "contrast +35" and Model::Standard becomes "standard model".
    EXPECT_EQ(lines[0], "TITLE \"Fathomly: reef.png, strength 120%, recovery 40%, contrast +35, standard model\"");
    EXPECT_EQ(lines[1], "LUT_3D_SIZE " + std::to_string(size));
    EXPECT_EQ(lines[2], "DOMAIN_MIN 0 0 0");
    EXPECT_EQ(lines[3], "DOMAIN_MAX 1 1 1");
  }
}

TEST_F(LutExportTest, TheTitleKeepsToPrintableAscii) {
  // Each accented letter and each double quote becomes one underscore, so the title stays
  // quotable. A recovery of 0.0 reads "Off", and -0.2 contrast reads "-20".
  EXPECT_EQ(lut_title(dir / "récif \"2\".jpg", Adjustments{1.0, 0.0, -0.2, Model::Physical}),
            "Fathomly: r_cif _2_.jpg, strength 100%, recovery Off, contrast -20, physical model");
}

TEST_F(LutExportTest, The33PointLutIsEveryOtherPointOfThe65PointOne) {
  const Adjustments adjustments{1.0, 0.8, 0.0, Model::Standard};
  const Lattice fine = make_grading_lut(plan(analysis->profile, adjustments), 65);
  const Lattice coarse = make_grading_lut(plan(analysis->profile, adjustments), 33);
  // The 65-point lattice steps by 1/64 and the 33-point one by 1/32, so coarse index i sits at
  // fine index 2i. The strides 8, 4 and 2 thin out the checks but still reach every axis,
  // including index 32.
  for (int r = 0; r < 33; r += 8)
    for (int g = 0; g < 33; g += 4)
      for (int b = 0; b < 33; b += 2)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(coarse.at(r, g, b, c), fine.at(2 * r, 2 * g, 2 * b, c));
  // A size of 17 is refused with ValueError rather than producing a lattice.
  EXPECT_THROW(make_grading_lut(plan(analysis->profile, adjustments), 17), ValueError);
}

// The exported PNG copy against the source run through ffmpeg's lut3d with
// tetrahedral interpolation: within 2 codes per channel at 65 points, for the
// tone curve alone and for each lattice (recovery, the physical model).
TEST_F(LutExportTest, FfmpegAppliesTheLutToTheSourceAsTheExportCorrectsIt) {
  // Every 8-bit level in every channel, beside the scene's own colors.
  const Image8 noise = fixtures::random_image<std::uint8_t>(128, 96, 11);
  const fs::path wide = dir / "noise.png";
  write_png(wide, noise);
  const Adjustments cases[] = {
      {1.0, 0.0, 0.0, Model::Standard},
      {1.5, 0.0, 0.6, Model::Standard},
      {1.0, 0.9, -0.3, Model::Standard},
      {1.0, 0.0, 0.0, Model::Physical},
  };
  // Counts across both photos, so all eight runs write files under names of their own.
  int case_number = 0;
  for (const fs::path& photo : {source, wide}) {
    // The profile is the scene's, so the noise meets the same correction.
    for (const Adjustments& adjustments : cases) {
      const std::string name = std::to_string(case_number++);
      const fs::path lut = dir / (name + ".cube");
      const fs::path exported = dir / (name + "-export.png");
      const fs::path filtered = dir / (name + "-ffmpeg.png");
      // The LUT and the export come from the same plan built from the scene's profile. Any gap
      // beyond 2 codes therefore lies between ffmpeg's interpolation of the lattice and the
      // engine's direct correction.
      save_lut(photo, lut, plan(analysis->profile, adjustments), 65, false);
      save_photo(photo, exported, plan(analysis->profile, adjustments), cancel, {});
      std::string log;
      // Needs ffmpeg on the PATH. A nonzero exit stops the test and prints the error-level log it
      // captured.
      ASSERT_EQ(
          run_program({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", photo.string(), "-vf",
                       "lut3d=file=" + lut.string() + ":interp=tetrahedral", "-pix_fmt", "rgb24", filtered.string()},
                      &log),
          0)
          << log;
      // Both images are decoded with 3 channels, so their samples line up index for index.
      EXPECT_LE(largest_difference(fixtures::decode_png(filtered, 3), fixtures::decode_png(exported, 3)), 2)
          << photo.filename() << " case " << name;
    }
  }
}

TEST_F(LutExportTest, AnExistingFileIsReplacedOnlyWhenAskedAndNothingPartialIsLeft) {
  const fs::path out = dir / "grade.cube";
  write_file(out, "mine");
  // With overwrite false, an existing file raises FileExistsError, and the check below shows its
  // content is untouched.
  EXPECT_THROW(save_lut(source, out, plan(analysis->profile, {}), 33, false), FileExistsError);
  EXPECT_EQ(read_file(out), "mine");
  save_lut(source, out, plan(analysis->profile, {}), 33, true);
  // rfind with position 0 can only match at the start, so comparing the result with 0 checks that
  // the file now begins with the LUT title.
  EXPECT_EQ(read_file(out).rfind("TITLE \"Fathomly: reef.png", 0), 0u);

  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  {
    ReadOnlyFolder read_only(locked);
    // Writing into the read-only folder must fail; any exception type is accepted.
    EXPECT_ANY_THROW(save_lut(source, locked / "grade.cube", plan(analysis->profile, {}), 33, false));
  }
  // A failed save may leave nothing behind in the destination folder.
  EXPECT_TRUE(fs::is_empty(locked));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // Counts every entry directly inside the test folder, so a leftover temporary file or folder
  // from either save would raise the count above three.
  EXPECT_EQ(entries, 3u);  // reef.png, grade.cube, locked: no temporary folder stays
}

}  // namespace
}  // namespace fathomly::testing
