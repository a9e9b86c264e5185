// Telling the files that will fail from their headers alone.
#include "engine/header_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "tests/support/images.h"
#include "tests/support/test_support.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

// One expected outcome: no issue for a convertible file, else the issue and a prefix of its
// reason; an empty prefix accepts any reason.
struct Case {
  const char* name;
  std::optional<HeaderIssue> issue;
  const char* reason;  // the start of the reason; "" for a convertible file
};

class HeaderCheckTest : public ::testing::Test {
 protected:
  TempDir dir;
  CancelToken cancel;
};

TEST_F(HeaderCheckTest, EachUnconvertibleFileIsNamedWithItsLoadersReasonAndGoodFilesPass) {
  write_png(dir / "good.png", fixtures::smooth(40, 30));
  write_jpeg(dir / "good.jpg", fixtures::smooth(40, 30));
  make_clip(dir / "good.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=12", "-t", "1", "-pix_fmt", "yuv420p"});
  write_file(dir / "empty.jpg", "");
  write_file(dir / "empty.mov", "");
  write_file(dir / "empty.nef", "");
  write_file(dir / "fake.jpg", "this is no JPEG at all");
  write_file(dir / "fake.mp4", "this is no video either, just a few words of text");
  write_png(dir / "png-named.tif", fixtures::smooth(8, 8));  // the content decides, not the name
  // Opening a FIFO for reading blocks until a writer appears, so these must be reported without
  // being opened as files.
  ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  // A file of 3 GB of nothing, as a half-copied card leaves it: never read whole.
  {
    // Seeking 3 GiB (3 << 30 bytes) past the start and writing one byte gives a file of that size
    // that is nearly all holes.
    std::ofstream sparse(dir / "sparse.jpg", std::ios::binary);
    sparse.seekp(3LL << 30);
    sparse.put('\0');
  }

  const Case cases[] = {
      {"good.png", std::nullopt, ""},
      {"good.jpg", std::nullopt, ""},
      {"good.mp4", std::nullopt, ""},
      {"png-named.tif", std::nullopt, ""},
      {"empty.jpg", HeaderIssue::Empty, "The file is empty."},
      {"empty.mov", HeaderIssue::Empty, "The file is empty."},
      {"empty.nef", HeaderIssue::Empty, "The file is empty."},
      {"fake.jpg", HeaderIssue::Unsupported, "This file is not a photo in a format this version reads"},
      {"fake.mp4", HeaderIssue::Unsupported, ""},
      {"pipe.jpg", HeaderIssue::Unreadable, "pipe.jpg is not a regular file."},
      {"pipe.mp4", HeaderIssue::Unreadable, "pipe.mp4 is not a regular file."},
      {"sparse.jpg", HeaderIssue::Unsupported, "This file is not a photo in a format this version reads"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<HeaderProblem> problem = check_header(dir / c.name, cancel);
    // Each check must end within 10 seconds, so neither reading the sparse file whole nor waiting
    // on a pipe can pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    ASSERT_EQ(problem.has_value(), c.issue.has_value()) << c.name << ": " << (problem ? problem->reason : "");
    if (!problem) continue;
    EXPECT_EQ(problem->issue, *c.issue) << c.name << ": " << problem->reason;
    // rfind from position 0 can only match at the start, making this a starts-with test.
    EXPECT_EQ(problem->reason.rfind(c.reason, 0), 0u) << c.name << ": " << problem->reason;
    EXPECT_FALSE(problem->reason.empty());
  }
  EXPECT_EQ(to_text(HeaderIssue::Empty), "Empty");
  EXPECT_EQ(to_text(HeaderIssue::Unsupported), "Unsupported");
  EXPECT_EQ(to_text(HeaderIssue::Unreadable), "Unreadable");
}

TEST_F(HeaderCheckTest, AListIsCheckedOnceEachInBatchesAndAFileGoneMeanwhileIsUnreadable) {
  std::vector<fs::path> files;
  for (int i = 0; i < 300; ++i) {
    // Indices 0, 3, up to 297 are .jpg files with no image: empty when the index is also even,
    // otherwise a short text.
    files.push_back(dir / ("photo" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : ".png")));
    if (i % 3 == 0)
      write_file(files.back(), i % 2 == 0 ? "" : "no photo");
    else
      write_png(files.back(), fixtures::smooth(8, 8));
  }
  // gone.png is never written, so it is absent when checked.
  files.push_back(dir / "gone.png");
  std::multiset<std::size_t> seen;
  std::size_t problems = 0, batches = 0;
  check_headers(files, cancel, [&](std::vector<HeaderCheck> checks) {
    ++batches;
    for (const HeaderCheck& check : checks) {
      seen.insert(check.index);
      if (check.problem) ++problems;
      // The last index is gone.png; with the 100 bad .jpg files it makes the 101 problems expected
      // below.
      const bool bad = check.index == files.size() - 1 || check.index % 3 == 0;
      EXPECT_EQ(check.problem.has_value(), bad) << files[check.index];
    }
  });
  EXPECT_EQ(seen.size(), files.size());
  // Each index is reported exactly once, whatever the number of batches.
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(seen.count(i), 1u) << i;
  EXPECT_EQ(problems, 101u);
  EXPECT_GE(batches, 1u);
}

TEST_F(HeaderCheckTest, ASetTokenStopsTheCheckWithCancelled) {
  // Fifty copies of one missing path; with the token already set the call throws before any batch
  // reaches the callback.
  std::vector<fs::path> files(50, dir / "missing.jpg");
  cancel.set();
  std::size_t heard = 0;
  EXPECT_THROW(check_headers(files, cancel, [&](std::vector<HeaderCheck> checks) { heard += checks.size(); }),
               Cancelled);
  EXPECT_EQ(heard, 0u);
}

}  // namespace
}  // namespace fathomly::testing
