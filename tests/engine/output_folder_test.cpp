/*
 * Tests for choosing and making the output folder. new_output_folder makes a folder named by the
 * local time stamp under "Corrected" in the source folder, or under a root given instead, and
 * writes a one-line marker file into it. When that name is taken it counts suffixes upward. It
 * refuses a "Corrected" that is a link and any root inside the source's own "Corrected" folder.
 * Failures to create a level are raised as FolderError, a sentence carrying the system's reason,
 * and Engine::convert can place the whole output under another root when the source cannot be
 * written.
 */
#include "engine/output_folder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "base/errors.h"
#include "engine/engine.h"
#include "engine/json.h"
#include "media/png_writer.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Builds a time point from local calendar fields. mktime reads them as local time, so the stamp
// formatted from the result gives back the same fields.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A value of -1 lets mktime work out daylight saving for that date, so summer and winter dates
  // both map back to the hour given.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST(OutputFolder, IsTheLocalStampInsideCorrectedAndCarriesTheMarker) {
  TempDir dir;
  // With no time given the current time is used, so only the stamp's shape can be checked here,
  // not its value.
  const fs::path folder = new_output_folder(dir.path());
  EXPECT_EQ(folder.parent_path(), dir / "Corrected");
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")))
      << folder;
  EXPECT_EQ(testing::read_file(folder / ".underwater-output"), "Fathomly output" + Json::platform_line_end());
  // The marker is the only entry, so making a folder writes nothing else into it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(OutputFolder, TakenNamesGetCountingSuffixes) {
  TempDir dir;
  // The 250 ms do not appear in the name: stamps have whole-second resolution.
  const auto when = local_time(2024, 5, 17, 14, 3, 9) + std::chrono::milliseconds(250);
  EXPECT_EQ(new_output_folder(dir.path(), when).filename(), "2024-05-17_14-03-09");
  // The same second again: the bare stamp is taken, so the first suffix is _1.
  EXPECT_EQ(new_output_folder(dir.path(), when).filename(), "2024-05-17_14-03-09_1");
  // Any entry of the name counts as taken, not only folders.
  testing::write_file(dir / "Corrected" / "2024-05-17_14-03-09_2", "x");
  // _2 is taken by a plain file, so it is skipped and _3 is used.
  EXPECT_EQ(new_output_folder(dir.path(), when).filename(), "2024-05-17_14-03-09_3");
  // A new stamp starts without a suffix, and every field is zero-padded: 7:05:00 becomes 07-05-00.
  EXPECT_EQ(new_output_folder(dir.path(), local_time(2024, 12, 1, 7, 5, 0)).filename(), "2024-12-01_07-05-00");
}

TEST(OutputFolder, ALinkedCorrectedFolderIsRefusedAndNothingIsWritten) {
  TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "Corrected");
  try {
    new_output_folder(dir.path());
    FAIL() << "a linked Corrected folder was used";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The Corrected folder must not be a link to another location.");
  }
  // The link's target stays empty, so the check runs before anything is created.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  // A dangling link is refused the same way, and not created through.
  fs::remove(dir / "Corrected");
  fs::create_directory_symlink(dir / "missing", dir / "Corrected");
  EXPECT_THROW(new_output_folder(dir.path()), ValueError);
  // Nothing is made at the link's missing target.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(OutputFolder, AFileNamedCorrectedOrAMissingSourceFolderFails) {
  TempDir dir;
  testing::write_file(dir / "Corrected", "not a folder");
  // A plain file named Corrected raises the library's filesystem_error rather than ValueError, and
  // its contents are left alone.
  EXPECT_THROW(new_output_folder(dir.path()), fs::filesystem_error);
  EXPECT_EQ(testing::read_file(dir / "Corrected"), "not a folder");
  // A missing source is not created along the way.
  EXPECT_THROW(new_output_folder(dir / "missing"), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(OutputFolder, ItsFoldersThatCannotBeMadeReadAsSentencesWithTheSystemsReason) {
  TempDir dir;
  testing::write_file(dir / "card", "a file, not a folder");
  fs::create_directory(dir / "locked");
  const testing::ReadOnlyFolder locked(dir / "locked");
  const struct {
    fs::path source;
    const char* reason;
    // Only the permission case sets this; when the source is a file or is missing, the flag is
    // false.
    bool unwritable;  // another folder may do
  } cases[] = {
      {dir / "locked", "Permission denied", true},
      {dir / "card", "Not a directory", false},
      {dir / "missing", "No such file or directory", false},
  };
  for (const auto& c : cases) {
    try {
      new_output_folder(c.source);
      ADD_FAILURE() << c.source << " took an output folder";
    } catch (const FolderError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot create the folder \u201cCorrected\u201d in " + c.source.string() + ": " + c.reason + ".");
      EXPECT_EQ(e.unwritable(), c.unwritable) << c.source;
      EXPECT_EQ(e.path1(), c.source / "Corrected");
    }
  }
  // Deeper folders name the one that could not be made.
  try {
    // The error names the first level that cannot be made, "dive 2" inside the file "card", not
    // the deepest level.
    create_folders(dir / "card" / "dive 2" / "deep");
    ADD_FAILURE() << "made a folder inside a file";
  } catch (const FolderError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create the folder \u201cdive 2\u201d in " + (dir / "card").string() + ": Not a directory.");
  }
  // The failed attempts left nothing in the read-only folder.
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

TEST(OutputFolder, AnotherFolderCanHoldItWhenTheSourceCannotBeWritten) {
  TempDir dir;
  fs::create_directories(dir / "card" / "dive 2");
  fs::create_directory(dir / "elsewhere");
  write_png(dir / "card" / "a.png", testing::varied_pixels(16, 12, 1));
  write_png(dir / "card" / "dive 2" / "b.png", testing::varied_pixels(16, 12, 2));
  const testing::ReadOnlyFolder locked(dir / "card");
  Engine engine;
  CancelToken cancel;
  const std::vector<fs::path> files = {dir / "card" / "a.png", dir / "card" / "dive 2" / "b.png"};
  // With no other root the read-only source makes convert throw FolderError.
  EXPECT_THROW(engine.convert(files, dir / "card", Adjustments{}, cancel), FolderError);

  // The same layout inside the other folder: Corrected, the stamp, the marker,
  // the report and the subfolders; the source folder stays as it was.
  const BatchReport report = engine.convert(files, dir / "card", Adjustments{}, cancel, {}, dir / "elsewhere");
  // The report keeps the source folder, while its output sits under the other root.
  EXPECT_EQ(report.status, BatchStatus::Completed);
  EXPECT_EQ(report.source, dir / "card");
  EXPECT_EQ(report.output.parent_path(), dir / "elsewhere" / "Corrected");
  EXPECT_TRUE(fs::is_regular_file(report.output / ".underwater-output"));
  EXPECT_TRUE(fs::is_regular_file(report.output / "report.json"));
  EXPECT_TRUE(fs::is_regular_file(report.output / "a.png.corrected.png"));
  EXPECT_TRUE(fs::is_regular_file(report.output / "dive 2" / "b.png.corrected.png"));
  // The source tree is listed recursively and sorted, so any file or folder added to it would
  // break the comparison.
  std::vector<fs::path> source;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "card")) source.push_back(entry.path());
  std::sort(source.begin(), source.end());
  EXPECT_EQ(source, (std::vector<fs::path>{dir / "card" / "a.png", dir / "card" / "dive 2",
                                           dir / "card" / "dive 2" / "b.png"}));
}

TEST(OutputFolder, AFolderInsideTheSourcesCorrectedFolderCannotHoldIt) {
  TempDir dir;
  fs::create_directories(dir / "dive" / "Corrected" / "2024-05-17_14-03-09");
  fs::create_directories(dir / "dive" / "sub");
  // Roots inside dive/Corrected are refused, even ones that do not exist yet.
  // "dive/./Corrected/.." resolves to dive itself and is accepted, and so is a "Corrected" beside
  // dive.
  const struct {
    fs::path root;
    bool refused;
  } cases[] = {
      {dir / "dive" / "Corrected", true},
      {dir / "dive" / "Corrected" / "2024-05-17_14-03-09", true},
      {dir / "dive" / "Corrected" / "new" / "deeper", true},  // need not exist
      {dir / "dive" / "." / "Corrected" / "..", false},
      {dir / "dive", false},
      {dir / "dive" / "sub", false},
      {dir / "Corrected", false},
      {dir.path(), false},
  };
  for (const auto& c : cases) {
    // Accepted roots are only checked, so that no folders are made for them.
    if (!c.refused) {
      EXPECT_NO_THROW(check_output_root(dir / "dive", c.root)) << c.root;
      continue;
    }
    try {
      new_output_folder(dir / "dive", c.root);
      ADD_FAILURE() << c.root << " was accepted";
    } catch (const ValueError& e) {
      // The message shows the root after weakly_canonical, with "." and ".." parts resolved.
      EXPECT_EQ(std::string(e.what()), "The folder " + fs::weakly_canonical(c.root).string() +
                                           " lies inside the source folder's Corrected folder; choose a folder "
                                           "outside it.");
    }
  }
  // The existing stamped folder was never written into.
  EXPECT_TRUE(fs::is_empty(dir / "dive" / "Corrected" / "2024-05-17_14-03-09"));
}

}  // namespace
}  // namespace fathomly
