// Runs the built program's installation check end to end, as a user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/json.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/tests/processes.h"
#include "platform/utf8_path.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The program under test is the app in the build folder, under the platform's executable file
// name; the installed copy is exercised by its own test further down.
fs::path program() { return testing::build_dir() / "app" / platform::testing::program_file_name("fathomly"); }

// Keys are collected in the order the object yields them, so comparing the result against a list
// pins both which members the verdict has and their order.
std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.as_object()) names.push_back(key);
  return names;
}

// Each self-test run is expected to leave one subfolder whose name starts with
// "installation-check-"; counting these shows whether a run made a new working folder.
std::vector<fs::path> working_folders(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.is_directory() && entry.path().filename().string().starts_with("installation-check-"))
      found.push_back(entry.path());
  return found;
}

// A file counts as a PNG only if it exists and starts with the eight-byte PNG signature; the
// existence test comes first, so a missing file gives false without a read.
bool is_png(const fs::path& path) {
  return fs::exists(path) && testing::read_file(path).starts_with("\x89PNG\r\n\x1a\n");
}

TEST(SelfTest, APassingRunWritesItsVerdictScreenshotsAndKeepsItsSamples) {
  TempDir root;
  std::string output;
  // Exit code 0 means every check passed; on failure the captured output is printed to show which
  // step broke.
  ASSERT_EQ(testing::run_program({program().string(), "--self-test", root.path().string()}, &output), 0) << output;

  const Json verdict = Json::parse(testing::read_file(root / "self-test.json"));
  EXPECT_EQ(member_names(verdict), (std::vector<std::string>{"status", "checks", "artifacts", "ffmpeg"}));
  EXPECT_EQ(verdict.at("status").as_string(), "passed");
  const std::vector<std::string> expected = {"Qt window",
                                             "app name",
                                             "app icon",
                                             "header logo",
                                             "export checkboxes",
                                             "checkmark asset",
                                             "preview cursor cleanup",
                                             "compact preview",
                                             "color recovery preview and export",
                                             "contrast preview and export",
                                             "photo conversion",
                                             "RAW decoding",
                                             "16-bit TIFF export with ICC",
                                             "video encoding",
                                             "audio",
                                             "frame count"};
  // The check names are compared in sequence, so adding, dropping, renaming or reordering a check
  // fails here.
  std::vector<std::string> checks;
  for (const auto& c : verdict.at("checks").as_array()) checks.push_back(c.as_string());
  EXPECT_EQ(checks, expected);
  EXPECT_FALSE(verdict.at("ffmpeg").as_string().empty());

  const fs::path work = verdict.at("artifacts").as_string();
  // After one run there must be exactly one working folder, and it must be the folder the verdict
  // names as its artifacts.
  EXPECT_EQ(working_folders(root.path()), std::vector<fs::path>{work});
  EXPECT_TRUE(is_png(root / "startup.png"));
  EXPECT_TRUE(is_png(work / "app.png"));
  for (const char* sample : {"sample.png", "sample.mp4", "sample.dng"})
    EXPECT_TRUE(fs::exists(work / sample)) << sample;
  ASSERT_TRUE(fs::is_directory(work / "Corrected"));
  // The Corrected folder must hold a single output folder, which in turn holds each corrected
  // sample, the report and the marker file.
  const auto outputs = std::vector<fs::directory_entry>(fs::directory_iterator(work / "Corrected"), {});
  ASSERT_EQ(outputs.size(), 1u);
  for (const char* file : {"sample.png.corrected.png", "sample.mp4.corrected.mp4", "sample.dng.corrected.tif",
                           "report.json", ".underwater-output"})
    EXPECT_TRUE(fs::exists(outputs[0].path() / file)) << file;

  // A second run keeps the first working folder and replaces the verdict and the start-up picture.
  const auto first_startup = fs::last_write_time(root / "startup.png");
  ASSERT_EQ(testing::run_program({program().string(), "--self-test", root.path().string()}, &output), 0) << output;
  // The second run adds its own working folder, so there are now two.
  EXPECT_EQ(working_folders(root.path()).size(), 2u);
  // Compared with greater-or-equal, because a coarse file clock can give both writes the same
  // time.
  EXPECT_GE(fs::last_write_time(root / "startup.png"), first_startup);
  // The rewritten verdict points at the new working folder, not the first one.
  EXPECT_NE(Json::parse(testing::read_file(root / "self-test.json")).at("artifacts").as_string(), work.string());
}

TEST(SelfTest, TheInstalledProgramFindsItsAssetsAndPassesTheSameCheck) {
  TempDir prefix;
  TempDir root;
  std::string output;
  // Installs the build into a fresh prefix, so the test sees the installed layout rather than the
  // build tree.
  ASSERT_EQ(testing::run_program(
                {"cmake", "--install", testing::build_dir().string(), "--prefix", prefix.path().string()}, &output),
            0)
      << output;
  for (const char* file :
       {"bin/fathomly", "bin/fathomly-cli", "share/fathomly/assets/check.svg", "share/fathomly/assets/logo.png",
        "share/fathomly/assets/brinvale.ico", "share/applications/fathomly.desktop"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  // On failure both the program's output and the verdict file are printed, since the verdict's
  // error says which step failed.
  ASSERT_EQ(
      testing::run_program({(prefix / "bin" / "fathomly").string(), "--self-test", root.path().string()}, &output), 0)
      << output << testing::read_file(root / "self-test.json");
  EXPECT_EQ(Json::parse(testing::read_file(root / "self-test.json")).at("status").as_string(), "passed");
}

TEST(SelfTest, WithoutFfmpegTheRunFailsAndSaysWhichStepFailed) {
  TempDir root;
  TempDir empty_path;
  std::string output;
  int code = 0;
  {
    // While this object lives, the search path holds only an empty folder, so no ffmpeg can be
    // found; the enclosing block limits that to the one run.
    testing::SearchPath path(empty_path.path(), false);
    code = testing::run_program({program().string(), "--self-test", root.path().string()}, &output);
  }
  // Exit code 1 is how a failed check reports itself.
  ASSERT_EQ(code, 1) << output;

  const Json verdict = Json::parse(testing::read_file(root / "self-test.json"));
  // A failed verdict has status, error and artifacts in that order, with no checks or ffmpeg
  // members.
  EXPECT_EQ(member_names(verdict), (std::vector<std::string>{"status", "error", "artifacts"}));
  EXPECT_EQ(verdict.at("status").as_string(), "failed");
  const std::string error = verdict.at("error").as_string();
  EXPECT_NE(error.find("making the sample video"), std::string::npos) << error;
  EXPECT_NE(error.find("ffmpeg"), std::string::npos) << error;
  // The working folder survives a failure, and the sample picture made before the video step is
  // already in it.
  EXPECT_TRUE(fs::is_directory(verdict.at("artifacts").as_string()));
  EXPECT_TRUE(fs::exists(fs::path(verdict.at("artifacts").as_string()) / "sample.png"));
}

TEST(SelfTest, OtherCommandLinesNeverRunTheCheck) {
  // "--self-test" with no folder, two folders, or other letter case opens the window instead; on the
  // offscreen platform with an immediately quitting event loop that cannot be observed without a display,
  // so this checks the one observable difference: no verdict is written.
  TempDir root;
  // The offscreen platform lets the window start without a display.
  platform::set_environment("QT_QPA_PLATFORM", "offscreen");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--SELF-TEST", root.path().string()},
        std::vector<std::string>{"--self-test", root.path().string(), root.path().string()}}) {
    platform::ChildProcess::Setup setup;
    setup.argv = {platform::to_utf8(program())};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    platform::ChildProcess window(setup);
    // The window stays open; 3 s is long past the moment a check would have begun.
    testing::wait_until([&] { return !window.running(); }, std::chrono::seconds(3));
    // The child is killed whether or not it quit during the wait, then waited on, so it is gone
    // before the verdict file is looked for.
    window.kill();
    window.wait();
    // No verdict file means the check never ran for this command line.
    EXPECT_FALSE(fs::exists(root / "self-test.json"));
  }
}

}  // namespace
}  // namespace fathomly
