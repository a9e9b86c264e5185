// Exports and batches on a failing disk and with a missing or failing ffmpeg.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/json.h"
#include "engine/photo_export.h"
#include "engine/report.h"
#include "engine/video_export.h"
#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "media/video.h"
#include "platform/tests/processes.h"
#include "tests/support/reports.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::has_work_entry;
using testing::TempDir;
using testing::without_times;

using testing::varied_pixels;

using testing::flat_pixels;

// Shares one temporary folder, engine, cancel token and event list across the tests; each helper
// writes a source under dives and records its digest through keep, so any test can end with
// expect_sources_untouched.
class DiskFaults : public ::testing::Test {
 protected:
  TempDir dir;
  Engine engine;
  CancelToken cancel;
  // Source path to the digest taken when it was written; only files made through keep are checked.
  std::map<fs::path, std::string> digests;
  std::vector<BatchEvent> events;
  // Default progress callback for batches; it appends every event to events.
  BatchProgress record = [this](const BatchEvent& e) { events.push_back(e); };

  fs::path source() const { return dir / "dives"; }
  // Only png creates parent folders, so nested relative names such as "sub/small.png" go through
  // png; jpeg, dng and clip need the folder to exist.
  void SetUp() override { fs::create_directory(source()); }

  fs::path keep(const fs::path& path) {
    digests[path] = testing::file_digest(path);
    return path;
  }
  fs::path png(const std::string& relative, const Image8& pixels) {
    const fs::path path = source() / relative;
    fs::create_directories(path.parent_path());
    write_png(path, pixels);
    return keep(path);
  }
  fs::path jpeg(const std::string& relative, const Image8& pixels) {
    const fs::path path = source() / relative;
    write_jpeg(path, pixels);
    return keep(path);
  }
  fs::path dng(const std::string& relative) {
    const fs::path path = source() / relative;
    create_sample_dng(path);
    return keep(path);
  }
  fs::path clip(const std::string& relative) {
    const fs::path path = source() / relative;
    // A one-second 64 x 48 FFV1 clip at 12 frames a second, made through make_clip.
    testing::make_clip(path, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=12", "-t", "1", "-c:v", "ffv1"});
    return keep(path);
  }

  // The ASSERT leaves this helper at the first missing source, so later sources are not checked
  // after one is gone.
  void expect_sources_untouched() const {
    for (const auto& [path, digest] : digests) {
      ASSERT_TRUE(fs::is_regular_file(path)) << path << " was moved or removed";
      EXPECT_EQ(testing::file_digest(path), digest) << path << " was modified";
    }
  }

  // The only output folder of the batches run so far.
  fs::path only_output() const {
    // Batches converted into source() write their output folder under dives/Corrected; tests
    // remove that folder between runs so that exactly one stays.
    std::vector<fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(source() / "Corrected")) outputs.push_back(entry.path());
    EXPECT_EQ(outputs.size(), 1u);
    // An empty path when none exists, so a caller fails on its next read instead of indexing an
    // empty vector.
    return outputs.empty() ? fs::path() : outputs.front();
  }

  // Checks an entry that failed: its error holds `text`, and its output (if
  // named) does not exist.
  void expect_error(const Json& entry, const std::string& text) {
    SCOPED_TRACE(entry.dump());
    ASSERT_EQ(entry.at("status").as_string(), "error");
    // An empty text matches any error, since finding an empty string gives 0; callers that pass ""
    // check for a non-empty error separately.
    EXPECT_NE(entry.at("error").as_string().find(text), std::string::npos);
    if (entry.contains("output")) {
      // A failed entry may still name the output it would have written; that file must not remain.
      EXPECT_FALSE(fs::exists(fs::path(entry.at("output").as_string())));
    }
  }
  void expect_done(const Json& entry) {
    SCOPED_TRACE(entry.dump());
    ASSERT_EQ(entry.at("status").as_string(), "done");
    // file_size throws when the output is missing, so this also checks that it exists.
    EXPECT_GT(fs::file_size(fs::path(entry.at("output").as_string())), 0u);
  }
};

// Runs `job` in a copy of this program whose files may grow to `limit` bytes
// at most (ffmpeg inherits the limit); a longer write fails with EFBIG.
// Returns the copy's exit status: 0 when the job returned, 1 when it raised.
// Tests that use it skip where no copy can be made (see kNoCopies).
int with_file_size_limit(std::optional<std::uint64_t> limit, const std::function<void()>& job) {
  // run_in_copy gives no value when no copy could be run; that becomes -1, which no test here
  // accepts.
  return platform::testing::run_in_copy(
             [&] {
               job();
               return 0;
             },
             limit)
      .value_or(-1);
}
// Passed as the limit, the copy runs with no file size limit.
constexpr std::nullopt_t kNoLimit = std::nullopt;
constexpr const char* kNoCopies = "a full disk is played by a copy of this program (fork) with a file size limit";

// The batch runs twice, each time in a copy: once without a limit, to learn each output's size,
// then with a 16 KiB limit, where files whose copies exceed it must fail and the rest must still
// be saved.
TEST_F(DiskFaults, AFullDiskFailsEachFileTooLargeForItAndTheBatchGoesOn) {
  if (!platform::testing::can_run_in_copy()) GTEST_SKIP() << kNoCopies;
  const std::vector<fs::path> files = {
      png("big.png", varied_pixels(160, 120, 1)),
      jpeg("big.jpg", varied_pixels(256, 192, 2)),
      png("small.png", flat_pixels(16, 16)),
      dng("raw.dng"),
      clip("clip.mkv"),
      png("sub/small.png", flat_pixels(16, 12)),
  };
  // What each copy takes on a disk with room.
  // Measured in a child as well: developing a RAW photo starts LibRaw's
  // OpenMP thread pool, and a child forked after that hangs in its first
  // parallel region, so this program itself never develops one.
  ASSERT_EQ(with_file_size_limit(kNoLimit, [&] { engine.convert(files, source(), Adjustments{1.0}, cancel, record); }),
            0);
  // The unlimited run's report; each of its entries must be done for its size to serve as the
  // reference.
  const Json reference = Json::parse(testing::read_file(only_output() / "report.json"));
  std::vector<std::uintmax_t> sizes;
  for (const auto& entry : reference.at("files").as_array()) {
    ASSERT_EQ(entry.at("status").as_string(), "done") << entry.dump();
    sizes.push_back(fs::file_size(fs::path(entry.at("output").as_string())));
  }
  // Removed so that only_output finds just the limited run's folder.
  fs::remove_all(source() / "Corrected");

  // 16 * 1024 = 16384 bytes; the two ASSERTs guarantee at least one file on each side of it
  // (big.png above, small.png below).
  const std::uintmax_t limit = 16 * 1024;
  ASSERT_GT(sizes[0], limit);
  ASSERT_LT(sizes[2], limit);
  Engine fresh;
  const int status =
      with_file_size_limit(limit, [&] { fresh.convert(files, source(), Adjustments{1.0}, cancel, record); });
  EXPECT_EQ(status, 0) << "the batch itself failed";
  expect_sources_untouched();

  const fs::path output = only_output();
  const Json report = Json::parse(testing::read_file(output / "report.json"));
  EXPECT_EQ(report.at("status").as_string(), "completed");
  const auto& entries = report.at("files").as_array();
  ASSERT_EQ(entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string() + " takes " + std::to_string(sizes[i]) + " bytes");
    // A copy exactly at the limit counts as fitting and must be done.
    if (sizes[i] > limit) {
      expect_error(entries[i], "");
      EXPECT_FALSE(entries[i].at("error").as_string().empty());
    } else {
      expect_done(entries[i]);
    }
  }
  // No work entry may be left in the output folder, not even after files failed.
  EXPECT_FALSE(has_work_entry(output));
}

// Each export of `source` to `name`, on a disk with room for half of the copy.
class FullDisk : public DiskFaults {
 protected:
  // status is the copy's exit (0 returned, 1 raised, -1 no copy); message is the exception text
  // the copy wrote to said.txt.
  struct Outcome {
    int status = -1;
    std::string message;
  };
  // Measures the export's size in an unlimited copy, then runs it again under half that size, e.g.
  // a 40000-byte copy gets a 20000-byte limit.
  Outcome export_half_full(const std::string& name) {
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // On a disk with room, for the size; in a child too, so that this program
    // never starts the OpenMP pool a later child would hang on.
    EXPECT_EQ(with_file_size_limit(kNoLimit, [&] { run(name); }), 0);
    // Throws if the unlimited run wrote no file under that name.
    const std::uintmax_t size = fs::file_size(out / name);
    fs::remove(out / name);
    EXPECT_GT(size, 1024u);
    // The child tells its failure through a file small enough for its limit.
    const fs::path said = dir / "said.txt";
    Outcome outcome;
    outcome.status = with_file_size_limit(size / 2, [&] {
      try {
        run(name);
      } catch (const std::exception& e) {
        // Capped at 1000 characters, and rethrown so the copy still exits with 1.
        testing::write_file(said, std::string(e.what()).substr(0, 1000));
        throw;
      }
    });
    if (fs::exists(said)) outcome.message = testing::read_file(said);
    fs::remove(said);
    // The streamed path is only evaluated when the check fails, so an empty folder is never
    // dereferenced.
    EXPECT_TRUE(fs::is_empty(out)) << "left behind: " << fs::directory_iterator(out)->path();
    fs::remove_all(out);
    expect_sources_untouched();
    return outcome;
  }

  void SetUp() override {
    // Skipping here, before any source is written, keeps the test body from running at all.
    if (!platform::testing::can_run_in_copy()) GTEST_SKIP() << kNoCopies;
    DiskFaults::SetUp();
    big = png("big.png", varied_pixels(160, 120, 3));
    raw = dng("raw.dng");
    video = clip("clip.mkv");
    analysis.preview = Image8(8, 6);
    // Probed once in SetUp; every .mp4 export in run reuses this analysis.
    analysis.video = inspect_video(video);
    analysis.profile.green_cast = 0.6;  // a lattice cube file as well
  }

  fs::path big, raw, video;
  Analysis analysis;

 private:
  // The destination's suffix picks the export: .mp4 encodes the clip, .tif saves the DNG, and any
  // other name saves big.png.
  void run(const std::string& name) {
    const fs::path destination = dir / "out" / name;
    const std::string suffix = destination.extension().string();
    if (suffix == ".mp4") {
      encode_video(video, destination, analysis, plan(analysis.profile, Adjustments{1.0}), CancelToken(), {});
    } else {
      save_photo(suffix == ".tif" ? raw : big, destination, plan(Profile{}, Adjustments{1.0}), CancelToken(), {});
    }
  }
};

// Each of the four exports must raise in the copy (status 1) with a message, and export_half_full
// itself checks that nothing was left in out.
TEST_F(FullDisk, EveryExportFailsAndLeavesNoPartialFile) {
  for (const std::string name : {"big.png", "big.jpg", "raw.tif", "clip.mp4"}) {
    SCOPED_TRACE(name);
    const Outcome outcome = export_half_full(name);
    EXPECT_EQ(outcome.status, 1) << "the export did not fail as it should";
    EXPECT_FALSE(outcome.message.empty());
  }
}

// The failure's text must hold the system's own description of EFBIG, looked up through strerror
// so that it matches this platform.
TEST_F(FullDisk, TheFailureCarriesTheSystemsMessage) {
  const std::string too_large = std::strerror(EFBIG);  // "File too large"
  for (const std::string name : {"big.png", "big.jpg", "raw.tif", "clip.mp4"}) {
    SCOPED_TRACE(name);
    const Outcome outcome = export_half_full(name);
    EXPECT_NE(outcome.message.find(too_large), std::string::npos) << outcome.message;
  }
}

// Three PNGs where only the one in "blocked" needs an output subfolder; that subfolder's creation
// is made to fail.
TEST_F(DiskFaults, AFolderThatCannotBeMadeFailsOnlyItsFilesAndTheReportStaysValid) {
  const std::vector<fs::path> files = {png("a.png", varied_pixels(32, 24, 1)),
                                       png("blocked/b.png", varied_pixels(32, 24, 2)),
                                       png("c.png", varied_pixels(32, 24, 3))};
  // A plain file where the output's subfolder has to go: refused for root too.
  const BatchProgress block = [&](const BatchEvent& e) {
    events.push_back(e);
    // When index 1 reaches its "Assessing" step, a plain file named blocked is written where its
    // output subfolder must go, so only b.png fails.
    if (e.index == 1 && e.message == "Assessing") testing::write_file(fs::path(e.output) / "blocked", "in the way");
  };
  const Json report = report_json(engine.convert(files, source(), Adjustments{1.0}, cancel, block));
  expect_sources_untouched();
  const fs::path output = report.at("output").as_string();
  // The report written to disk must equal the one returned, and the blocking file must survive.
  EXPECT_EQ(Json::parse(testing::read_file(output / "report.json")), report);
  EXPECT_EQ(report.at("status").as_string(), "completed");
  const auto& entries = report.at("files").as_array();
  ASSERT_EQ(entries.size(), 3u);
  expect_done(entries[0]);
  ASSERT_EQ(entries[1].at("status").as_string(), "error");
  EXPECT_FALSE(entries[1].at("error").as_string().empty());
  expect_done(entries[2]);
  EXPECT_EQ(testing::read_file(output / "blocked"), "in the way");
  EXPECT_FALSE(has_work_entry(output));
}

TEST_F(DiskFaults, AReadOnlyDestinationIsRefusedWithAClearMessage) {
  const fs::path photo = png("a.png", varied_pixels(32, 24, 1));
  const fs::path video = clip("clip.mkv");
  Analysis analysis;
  analysis.preview = Image8(8, 6);
  analysis.video = inspect_video(video);
  // Gives no folder on systems without one that refuses new entries even to an administrator, and
  // the test then skips.
  const auto refusing = platform::testing::folder_refusing_new_entries();
  if (!refusing) GTEST_SKIP() << "this system has no folder that refuses new entries even to an administrator";
  const fs::path read_only = *refusing;
  EXPECT_THROW(save_photo(photo, read_only / "a.png", plan(Profile{}, Adjustments{1.0}), cancel, {}),
               std::runtime_error);
  EXPECT_THROW(
      encode_video(video, read_only / "clip.mp4", analysis, plan(analysis.profile, Adjustments{1.0}), cancel, {}),
      std::runtime_error);
  EXPECT_FALSE(fs::exists(read_only / "a.png"));
  EXPECT_FALSE(fs::exists(read_only / "clip.mp4"));
  expect_sources_untouched();
}

// Owner read and execute without write must make save_photo throw and leave the folder empty.
TEST_F(DiskFaults, AFolderWithoutWritePermissionIsRefused) {
  if (platform::testing::running_as_root()) GTEST_SKIP() << "permission bits do not stop root";
  const fs::path photo = png("a.png", varied_pixels(32, 24, 1));
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(save_photo(photo, locked / "a.png", plan(Profile{}, Adjustments{1.0}), cancel, {}), std::runtime_error);
  // Write access is given back before the emptiness check.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(DiskFaults, WithoutFfmpegVideosFailWithASentenceAndPhotosAreStillSaved) {
  const fs::path video = clip("clip.mkv");
  const fs::path photo = png("a.png", varied_pixels(32, 24, 1));
  fs::create_directory(dir / "empty");
  Json report;
  {
    // Within this block the search path holds only an empty folder, so no ffmpeg can be found; the
    // path is reset when the block ends.
    testing::SearchPath path(dir / "empty", false);
    report = report_json(engine.convert({video, photo}, source(), Adjustments{1.0}, cancel, record));
  }
  expect_sources_untouched();
  const fs::path output = report.at("output").as_string();
  EXPECT_EQ(Json::parse(testing::read_file(output / "report.json")), report);
  const auto& entries = report.at("files").as_array();
  ASSERT_EQ(entries.size(), 2u);
  expect_error(entries[0], "ffmpeg");
  const std::string message = entries[0].at("error").as_string();
  // The video's error must end with a period, as a sentence does.
  EXPECT_EQ(message.back(), '.') << "not a sentence: " << message;
  expect_done(entries[1]);
  EXPECT_FALSE(has_work_entry(output));
}

TEST_F(DiskFaults, AnFfmpegThatWritesHalfAFileAndFailsLeavesNothing) {
  const fs::path video = clip("clip.mkv");
  const fs::path photo = png("a.png", varied_pixels(32, 24, 1));
  // Writes part of its output (its last argument), complains and fails.
  testing::stand_in(dir / "bin", "ffmpeg",
                    {{"write", "{output}", "half an mp4"},
                     {"out", "out_time_us=500000\n"},
                     {"err", "Conversion failed!\n"},
                     {"exit", "187"}});
  Json report;
  {
    testing::SearchPath path(dir / "bin");
    report = report_json(engine.convert({video, photo}, source(), Adjustments{1.0}, cancel, record));
  }
  expect_sources_untouched();
  const fs::path output = report.at("output").as_string();
  EXPECT_EQ(Json::parse(testing::read_file(output / "report.json")), report);
  const auto& entries = report.at("files").as_array();
  ASSERT_EQ(entries.size(), 2u);
  // The error is the fixed prefix followed by what ffmpeg wrote to standard error.
  expect_error(entries[0], "Video conversion failed:\nConversion failed!");
  expect_done(entries[1]);
  EXPECT_FALSE(has_work_entry(output));
  // Nothing but the photo's copy, the marker and the report.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(output)) names.insert(entry.path().filename().string());
  // The half-written video must be gone; only the photo's copy, the marker and the report may
  // remain.
  EXPECT_EQ(names, (std::set<std::string>{".underwater-output", "report.json", "a.png.corrected.png"}));
}

// The same batch runs in copies with one and then two files in flight under a 16 KiB limit; the
// reports without times and the event logs must match, so concurrency changes neither the outcome
// nor its order.
TEST_F(DiskFaults, AFullDiskForOneFileGivesTwoFilesInFlightTheEntriesAndEventsOfOneAtATime) {
  if (!platform::testing::can_run_in_copy()) GTEST_SKIP() << kNoCopies;
  const std::vector<fs::path> files = {png("a.png", flat_pixels(16, 16)), png("big.png", varied_pixels(160, 120, 1)),
                                       jpeg("c.jpg", flat_pixels(16, 12)), png("sub/d.png", flat_pixels(12, 16))};
  const std::uintmax_t limit = 16 * 1024;  // the big photo's copy takes more
  std::vector<Json> reports;
  std::vector<std::string> events;
  for (const int in_flight : {1, 2}) {
    SCOPED_TRACE(std::to_string(in_flight) + " in flight");
    // The child writes down its events in a file well below the limit.
    const fs::path heard = dir / ("events-" + std::to_string(in_flight) + ".txt");
    const int status = with_file_size_limit(limit, [&] {
      std::string lines;
      // An Engine built with in_flight as its argument, inside the copy only.
      Engine engine(in_flight);
      engine.convert(files, source(), Adjustments{1.0}, cancel, [&](const BatchEvent& e) {
        // Each event becomes one line of index, fraction, status number and message.
        lines += std::to_string(e.index) + " " + format_real(e.fraction) + " " +
                 std::to_string(static_cast<int>(e.status)) + " " + e.message + "\n";
      });
      // Written only after the batch returns, and kept well below the limit so that the log itself
      // is not cut.
      testing::write_file(heard, lines);
    });
    ASSERT_EQ(status, 0) << "the batch itself failed";
    const fs::path output = only_output();
    reports.push_back(without_times(output));
    events.push_back(testing::read_file(heard));
    EXPECT_FALSE(has_work_entry(output));
    // big.png's copy, larger than the limit, must not be left behind.
    EXPECT_FALSE(fs::exists(output / "big.png.corrected.png"));
    fs::remove_all(source() / "Corrected");
  }
  expect_sources_untouched();
  const auto& entries = reports[1].at("files").as_array();
  ASSERT_EQ(entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(entries[i].at("status").as_string(), i == 1 ? "error" : "done") << entries[i].dump();
  EXPECT_NE(entries[1].at("error").as_string().find(std::strerror(EFBIG)), std::string::npos);
  // Identical reports and event logs across both runs.
  EXPECT_EQ(reports[1], reports[0]);
  EXPECT_EQ(events[1], events[0]);
}

}  // namespace
}  // namespace fathomly
