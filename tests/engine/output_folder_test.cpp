#include "engine/output_folder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "engine/json.h"
#include "media/errors.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST(OutputFolder, IsTheLocalStampInsideCorrectedAndCarriesTheMarker) {
  TempDir dir;
  const fs::path folder = new_output_folder(dir.path());
  EXPECT_EQ(folder.parent_path(), dir / "Corrected");
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")))
      << folder;
  EXPECT_EQ(testing::read_file(folder / ".underwater-output"), "Fathomly output" + Json::platform_line_end());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(OutputFolder, TakenNamesGetCountingSuffixes) {
  TempDir dir;
  const auto when = local_time(2024, 5, 17, 14, 3, 9) + std::chrono::milliseconds(250);
  EXPECT_EQ(new_output_folder(dir.path(), when).filename(), "2024-05-17_14-03-09");
  EXPECT_EQ(new_output_folder(dir.path(), when).filename(), "2024-05-17_14-03-09_1");
  // Any entry of the name counts as taken, not only folders.
  testing::write_file(dir / "Corrected" / "2024-05-17_14-03-09_2", "x");
  EXPECT_EQ(new_output_folder(dir.path(), when).filename(), "2024-05-17_14-03-09_3");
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
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  // A dangling link is refused the same way, and not created through.
  fs::remove(dir / "Corrected");
  fs::create_directory_symlink(dir / "missing", dir / "Corrected");
  EXPECT_THROW(new_output_folder(dir.path()), ValueError);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(OutputFolder, AFileNamedCorrectedOrAMissingSourceFolderFails) {
  TempDir dir;
  testing::write_file(dir / "Corrected", "not a folder");
  EXPECT_THROW(new_output_folder(dir.path()), fs::filesystem_error);
  EXPECT_EQ(testing::read_file(dir / "Corrected"), "not a folder");
  EXPECT_THROW(new_output_folder(dir / "missing"), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace fathomly
