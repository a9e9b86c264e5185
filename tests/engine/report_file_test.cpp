// How the conversion report reaches the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/batch_report.h"
#include "engine/report.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ReportFile, AReportThatCannotTakeItsPlaceFailsWithASentenceAndTheSystemsReason) {
  TempDir dir;
  BatchReport report;
  report.output = dir.path();
  // A folder where the report belongs: the finished report cannot replace it.
  fs::create_directories(dir.path() / "report.json" / "kept");
  try {
    write_report(report);
    FAIL() << "the report replaced a folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not save the conversion report in " + dir.path().string() + ": Is a directory.");
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "report.json" / "kept"));
}

}  // namespace
}  // namespace fathomly
