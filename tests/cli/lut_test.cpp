// fathomly-cli lut, and the summary that ends fathomly-cli convert.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "media/png_writer.h"
#include "platform/process.h"
#include "platform/tests/processes.h"
#include "platform/utf8_path.h"
#include "tests/support/images.h"
#include "tests/support/test_support.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

// Result of one fathomly-cli run: the exit code and the two captured streams; a negative value
// from wait is stored as 128 - code, so -9 becomes 137.
struct Outcome {
  int code = 0;
  std::string out, err;
};

// Runs fathomly-cli in `folder` with standard output and error kept apart.
Outcome run_cli(const fs::path& folder, const std::vector<std::string>& args) {
  // Standard error goes to a file in this temporary folder, which lives until the function returns
  // and so outlasts the read below.
  const TempDir logs;
  platform::ChildProcess::Setup setup;
  // The first argument is the built program's path under build_dir()/cli, using the platform's
  // executable file name.
  setup.argv = {platform::to_utf8(build_dir() / "cli" / platform::testing::program_file_name("fathomly-cli"))};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.working_directory = folder;
  // Only standard output is piped, so the test drains a single pipe and never has to read two
  // streams in turn.
  setup.pipe_stdout = true;
  setup.stderr_file = logs / "err";
  platform::ChildProcess cli(setup);
  Outcome outcome;
  const auto out = cli.take_stdout();
  char buffer[4096];
  // Each read waits up to ten minutes; the loop stops when read yields no value or a count of
  // zero.
  while (const auto n = out->read(buffer, sizeof buffer, std::chrono::minutes(10))) {
    if (*n == 0) break;
    outcome.out.append(buffer, *n);
  }
  // The wait comes after standard output is drained, so a child that fills the pipe is not left
  // blocked while the test waits for it.
  const int code = cli.wait();
  outcome.code = code < 0 ? 128 - code : code;
  // The error file is read only after the child has exited, so it holds everything the child
  // wrote.
  outcome.err = read_file(logs / "err");
  return outcome;
}

// Each test gets a fresh temporary folder holding a 64x48 reef.png and an empty work folder, which
// serves as the program's current directory.
class CliLutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work = dir / "work";
    fs::create_directories(work);
    write_png(dir / "reef.png", fixtures::underwater_scene(64, 48, 2));
  }
  TempDir dir;
  fs::path work;
};

// The input is outside work, so the expected path shows the default output goes in the current
// folder and is named after the input plus ".cube". Both the "--strength 80" and "--contrast=20"
// option forms are used.
TEST_F(CliLutTest, WritesTheLutInTheCurrentFolderByDefaultAndPrintsItsPath) {
  const Outcome run = run_cli(work, {"lut", "--strength", "80", "--contrast=20", (dir / "reef.png").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, (work / "reef.png.cube").string() + "\n");
  const std::string text = read_file(work / "reef.png.cube");
  // rfind at position 0 only matches a prefix, so this checks that the file begins with the title
  // and the default 65-point size line.
  EXPECT_EQ(text.rfind("TITLE \"Fathomly: reef.png, strength 80%, recovery Off, contrast +20, standard model\"\n"
                       "LUT_3D_SIZE 65\n",
                       0),
            0u);
}

TEST_F(CliLutTest, NeverReplacesAFileWithoutForceAndTakesTheSizeAndOutputAsked) {
  write_file(work / "grade.cube", "mine");
  // Without --force the existing file must stay as "mine", and the exit code must be 1.
  const Outcome refused = run_cli(work, {"lut", "-o", "grade.cube", (dir / "reef.png").string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("already exists; use --force to replace it."), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(work / "grade.cube"), "mine");

  // With --force the same output is replaced, and --size 33 reaches the size line.
  const Outcome forced = run_cli(
      work, {"lut", "--size", "33", "--model", "physical", "-o", "grade.cube", "--force", (dir / "reef.png").string()});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(read_file(work / "grade.cube").find("\nLUT_3D_SIZE 33\n"), std::string::npos);

  // Every one of these command lines must end with exit code 2; args.back() in the message
  // identifies which one failed.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"lut", "--size", "17", "x.png"},
                                               {"lut"},
                                               {"lut", "a.png", "b.png"},
                                               {"lut", "--recursive", "x.png"},
                                               {"lut", "-o"},
                                               {"convert", "--size", "33", "x"}})
    EXPECT_EQ(run_cli(work, args).code, 2) << args.back();
}

TEST_F(CliLutTest, ConvertEndsWithASummaryOnStandardErrorAndTheFolderLastOnStandardOutput) {
  const fs::path folder = dir / "dive";
  fs::create_directories(folder);
  write_png(folder / "a.png", fixtures::underwater_scene(40, 30, 4));
  // b.jpg holds text, not an image, so exactly one of the three files fails.
  write_file(folder / "b.jpg", "no JPEG");
  write_png(folder / "c.png", fixtures::underwater_scene(40, 30, 5));
  const Outcome run = run_cli(work, {"convert", folder.string()});
  // A single failed file makes the exit code 1 even though two files were saved.
  EXPECT_EQ(run.code, 1);
  ASSERT_FALSE(run.out.empty());
  // Standard output is the output folder's path followed by one newline; dropping the last
  // character leaves the path.
  const std::string output = run.out.substr(0, run.out.size() - 1);
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_TRUE(fs::is_directory(output)) << output;
  EXPECT_NE(run.err.find("2 files saved, 1 failed, 0 cancelled.\n"
                         "Failed: b.jpg: This file is not a photo in a format this version reads (JPEG, PNG, TIFF, "
                         "WebP or HEIF).\n"
                         "Report: " +
                         (fs::path(output) / "report.json").string() + "\n"),
            std::string::npos)
      << run.err;

  // A folder that does not exist also gives exit code 1, and the error names the path that was
  // given.
  const Outcome missing = run_cli(work, {"convert", (dir / "nowhere").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find((dir / "nowhere").string()), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace fathomly::testing
