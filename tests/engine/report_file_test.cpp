// How the conversion report reaches the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/batch_report.h"
#include "engine/report.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// write_report must refuse to replace a directory named report.json: the message joins a fixed
// sentence, the output folder and the system's reason after a colon, and the directory keeps its
// content.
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

TEST(ReportFile, AFolderNamedLikeTheOldTemporaryReportIsNoObstacle) {
  TempDir dir;
  BatchReport report;
  report.output = dir.path();
  fs::create_directories(dir.path() / "report.tmp" / "copies");
  // A directory named report.tmp neither blocks the write nor gets removed; the sorted listing
  // afterwards holds exactly two names, so no other working file is left beside the report.
  write_report(report);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "report.json"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "report.tmp" / "copies"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"report.json", "report.tmp"}));
}

// A clock the test moves by hand.
struct FakeClock {
  // Starts at the clock's epoch; reader() captures this, so the FakeClock must outlive any
  // schedule that calls the reader.
  ReportSchedule::Clock::time_point now{};
  std::function<ReportSchedule::Clock::time_point()> reader() {
    return [this] { return now; };
  }
};

TEST(ReportSchedule, AWriteIsDueAfterASecondOrAfterTwentyTimesWhatTheLastWriteTook) {
  using std::chrono::milliseconds;
  // A write is due once the wait since the last one reaches the smaller of twenty times its cost
  // and one second: 1 ms needs 20 ms, 40 ms needs 800 ms, and 200 ms needs 1000 ms rather than
  // 4000.
  const struct {
    milliseconds cost;    // what the last write took
    milliseconds waited;  // since it ended
    bool due;
  } cases[] = {
      {milliseconds(1), milliseconds(19), false},    {milliseconds(1), milliseconds(20), true},
      {milliseconds(40), milliseconds(799), false},  {milliseconds(40), milliseconds(800), true},
      {milliseconds(200), milliseconds(999), false}, {milliseconds(200), milliseconds(1000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cost.count()) + " ms, " + std::to_string(c.waited.count()) + " ms");
    FakeClock clock;
    ReportSchedule schedule(clock.reader());
    const auto start = clock.now;
    clock.now += c.cost;
    // The clock already stands cost past start, so the schedule takes the write to have lasted
    // exactly cost.
    schedule.wrote(start);
    clock.now += c.waited;
    EXPECT_EQ(schedule.due(ReportSchedule::ALWAYS_WRITTEN + 1), c.due);
    // A small report follows every file however long its last write took.
    EXPECT_TRUE(schedule.due(ReportSchedule::ALWAYS_WRITTEN));
  }
}

}  // namespace
}  // namespace fathomly
