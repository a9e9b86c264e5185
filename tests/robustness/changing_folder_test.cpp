// A folder that changes while a batch runs: sources swapped for links or
// other files, folders on the way made links to elsewhere, the output folder
// replaced, and source folders named like the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/destination.h"
#include "engine/engine.h"
#include "engine/json.h"
#include "engine/report.h"
#include "media/png_writer.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sources live in dives, and elsewhere holds secret.png and b.png outside it. `events` records
// every BatchEvent the `when` callback sees.
class ChangingFolder : public ::testing::Test {
 protected:
  TempDir dir;
  Engine engine;
  CancelToken cancel;
  std::vector<BatchEvent> events;

  fs::path source() const { return dir / "dives"; }
  fs::path outside() const { return dir / "elsewhere"; }

  void SetUp() override {
    fs::create_directories(source());
    fs::create_directories(outside());
    photo(outside() / "secret.png", 9);
    photo(outside() / "b.png", 9);
  }

  // Parents are created so nested names work. The 40x30 pixels differ by seed.
  static fs::path photo(const fs::path& path, unsigned seed = 1) {
    fs::create_directories(path.parent_path());
    write_png(path, testing::varied_pixels(40, 30, seed));
    return path;
  }

  // Runs `change` once, when the event for file `index` says `message`.
  BatchProgress when(int index, const std::string& message, std::function<void(const BatchEvent&)> change) {
    // The captured `done` flag, made writable by `mutable`, lets `change` run only once even if a
    // matching event repeats. Every event is recorded regardless.
    return [this, index, message, change, done = false](const BatchEvent& e) mutable {
      events.push_back(e);
      if (!done && e.index == index && e.message == message) {
        done = true;
        change(e);
      }
    };
  }

  // Whatever lies below `folder`, as relative paths.
  static std::vector<std::string> tree(const fs::path& folder) {
    // The names are sorted so the expected tree can be written as a plain ordered list.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      names.push_back(entry.path().lexically_relative(folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The swap happens while file 0 is assessed, before b's turn. The batch must then report an error
// for b and write no output for it.
TEST_F(ChangingFolder, ASourceSwappedForALinkDuringTheBatchIsNotRead) {
  const fs::path a = photo(source() / "a.png", 1);
  const fs::path b = photo(source() / "b.png", 2);
  const BatchReport report =
      engine.convert({a, b}, source(), Adjustments{1.0}, cancel, when(0, "Assessing", [&](const BatchEvent&) {
                       fs::remove(b);
                       fs::create_symlink(outside() / "secret.png", b);
                     }));
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files[0].status, FileStatus::Done);
  EXPECT_EQ(report.files[1].status, FileStatus::Error);
  EXPECT_EQ(report.files[1].error, "b.png is a link to another file, which is not read.");
  EXPECT_FALSE(fs::exists(report.output / "b.png.corrected.png"));
}

// The replaced folder links to elsewhere, which holds a b.png, so the path still reaches a real
// file, only one outside the source folder.
TEST_F(ChangingFolder, AFileBelowASubfolderMadeALinkToElsewhereIsNotConverted) {
  const fs::path a = photo(source() / "a.png", 1);
  const fs::path b = photo(source() / "dive 2" / "b.png", 2);
  const BatchReport report =
      engine.convert({a, b}, source(), Adjustments{1.0}, cancel, when(0, "Assessing", [&](const BatchEvent&) {
                       fs::remove_all(source() / "dive 2");
                       fs::create_directory_symlink(outside(), source() / "dive 2");
                     }));
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files[1].status, FileStatus::Error);
  EXPECT_EQ(report.files[1].error,
            "The file " + b.string() + " is not inside the source folder " + source().string() + ".");
  EXPECT_FALSE(fs::exists(report.output / "dive 2"));
}

// During file 1's assessment the output is renamed to moved and a link to target takes its place.
// convert must throw ValueError rather than write through the link.
TEST_F(ChangingFolder, AnOutputFolderReplacedByALinkEndsTheBatchWithNothingWrittenThroughIt) {
  const std::vector<fs::path> files = {photo(source() / "a.png", 1), photo(source() / "b.png", 2),
                                       photo(source() / "c.png", 3)};
  fs::create_directory(dir / "target");
  fs::path output;
  try {
    engine.convert(files, source(), Adjustments{1.0}, cancel, when(1, "Assessing", [&](const BatchEvent& e) {
                     output = e.output;
                     fs::rename(output, dir / "moved");
                     fs::create_directory_symlink(dir / "target", output);
                   }));
    // Reached only if convert returns normally.
    FAIL() << "the batch went on through the link";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "The output folder " + output.string() +
                                         " was moved or replaced while the conversion ran; nothing more is "
                                         "written there.");
  }
  EXPECT_TRUE(fs::is_empty(dir / "target"));
  // What was written before the change stayed where it was made.
  EXPECT_TRUE(fs::exists(dir / "moved" / "a.png.corrected.png"));
}

// The expected tree shows that source folders named report.json, Report.JSON and
// .underwater-output get " (folder)" added, so they are kept apart from the report and the marker.
// report.tmp keeps its name.
TEST_F(ChangingFolder, SourceFoldersNamedLikeTheReportOrItsMarkerKeepTheirCopiesApart) {
  const std::vector<fs::path> files = {
      photo(source() / "report.tmp" / "a.png", 1), photo(source() / "report.json" / "b.png", 2),
      photo(source() / "Report.JSON" / "deeper" / "c.png", 3), photo(source() / ".underwater-output" / "d.png", 4),
      photo(source() / "e.png", 5)};
  // An empty BatchProgress is passed, so no callback runs.
  const BatchReport report = engine.convert(files, source(), Adjustments{1.0}, cancel, {});
  EXPECT_EQ(report.status, BatchStatus::Completed);
  for (const FileOutcome& file : report.files) EXPECT_EQ(file.status, FileStatus::Done) << file.error;
  EXPECT_EQ(
      tree(report.output),
      (std::vector<std::string>{
          ".underwater-output", ".underwater-output (folder)", ".underwater-output (folder)/d.png.corrected.png",
          "Report.JSON (folder)", "Report.JSON (folder)/deeper", "Report.JSON (folder)/deeper/c.png.corrected.png",
          "e.png.corrected.png", "report.json", "report.json (folder)", "report.json (folder)/b.png.corrected.png",
          "report.tmp", "report.tmp/a.png.corrected.png"}));
  const Json written = Json::parse(testing::read_file(report.output / "report.json"));
  EXPECT_EQ(written.at("status").as_string(), "completed");
  EXPECT_EQ(written.at("files").as_array().size(), 5u);
}

}  // namespace
}  // namespace fathomly
