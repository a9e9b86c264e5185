/*
 * Exercises the engine's batch conversion end to end. Each test writes small photos or clips under
 * a temporary source folder, runs Engine::convert with a cancel token and a progress callback, and
 * then checks four things: the returned report, the report.json in a fresh folder under
 * source/Corrected, the corrected files, and the stream of progress events. The Batch fixture
 * records every event in order, so each file's sequence can be picked out by index. Several tests
 * use their own callback to cancel, throw or tamper with the output folder at a chosen event. A
 * last test checks destination_path on its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <locale>
#include <random>
#include <thread>

#include "base/errors.h"
#include "branding/branding.h"
#include "engine/destination.h"
#include "engine/engine.h"
#include "engine/report.h"
#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "tests/support/reports.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::has_work_entry;
using testing::keys_of;
using testing::TempDir;

using testing::varied_pixels;

using testing::flat_pixels;

// Switches the C and C++ locales to one with a decimal comma, as a Qt
// application does for such a user; restores them afterwards.
using testing::CommaDecimalLocale;

// Each test gets a fresh temporary tree, a default engine, an unset token and a callback that
// keeps every event, so tests can assert on event order afterwards.
class Batch : public ::testing::Test {
 protected:
  TempDir dir;
  // All source files live under this folder, and convert is pointed at it, so both the Corrected
  // folder and the inside-the-source check are relative to it.
  fs::path source() const { return dir / "dives"; }
  Engine engine;
  CancelToken cancel;
  std::vector<BatchEvent> events;
  // Captures this, so it appends to the fixture's own events; tests that need other behaviour
  // build their own callback and push into events themselves.
  BatchProgress record = [this](const BatchEvent& e) { events.push_back(e); };

  // Only the source folder is made here and nothing creates Corrected, so tests can check whether
  // the engine makes it.
  void SetUp() override { fs::create_directory(source()); }

  // Writes a 48 x 36 picture at a path relative to the source folder, making any subfolders. It is
  // a JPEG for a .jpg or .JPG extension and a PNG otherwise; different seeds give different
  // pixels.
  fs::path photo(const std::string& relative, unsigned seed = 1) {
    const fs::path path = source() / relative;
    fs::create_directories(path.parent_path());
    const Image8 pixels = varied_pixels(48, 36, seed);
    if (path.extension() == ".jpg" || path.extension() == ".JPG") {
      write_jpeg(path, pixels);
    } else {
      write_png(path, pixels);
    }
    return path;
  }

  // Parses the report.json that convert leaves in the batch's output folder, for comparison with
  // the returned report.
  Json read_report(const fs::path& output) { return Json::parse(testing::read_file(output / "report.json")); }

  // Keeps one file's events in their original order, so its sequence from Assessing to its final
  // status can be checked alone.
  std::vector<BatchEvent> events_of(int index) const {
    std::vector<BatchEvent> out;
    for (const auto& e : events)
      if (e.index == index) out.push_back(e);
    return out;
  }
};

// Three files, one in a subfolder and one with an upper-case extension, cover the naming rules;
// 1.25, 0.5 and 0.25 are exact binary fractions, so EXPECT_EQ on the doubles is exact.
TEST_F(Batch, ConvertsEveryFileAndWritesTheReportInItsForm) {
  const fs::path a = photo("IMG_0042.JPG", 1);
  const fs::path b = photo("reef.png", 2);
  const fs::path c = photo("dive 2/deep.png", 3);
  const Json report = report_json(engine.convert({a, b, c}, source(), Adjustments{1.25, 0.5, 0.25}, cancel, record));

  const fs::path output = report.at("output").as_string();
  // Each batch gets its own new folder directly inside source/Corrected.
  EXPECT_EQ(output.parent_path(), source() / "Corrected");
  EXPECT_EQ(report, read_report(output));
  // The expected list is ordered, so the members must come out of keys_of in exactly this order.
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"app_name", "app_version", "started", "strength",
                                                       "color_recovery", "color_recovery_method", "green_cast_method",
                                                       "contrast", "source", "output", "status", "files", "finished"}));
  EXPECT_EQ(report.at("app_name").as_string(), "Fathomly");
  EXPECT_EQ(report.at("app_version").as_string(), APP_VERSION);
  EXPECT_EQ(report.at("strength").as_double(), 1.25);
  EXPECT_EQ(report.at("color_recovery").as_double(), 0.5);
  EXPECT_EQ(report.at("color_recovery_method").as_string(), "bounded-cross-channel-v1");
  EXPECT_EQ(report.at("green_cast_method").as_string(), "regional-green-cyan-v1");
  EXPECT_EQ(report.at("contrast").as_double(), 0.25);
  EXPECT_EQ(report.at("source").as_string(), source().string());
  EXPECT_EQ(report.at("status").as_string(), "completed");
  // Timestamps are compared as strings, which orders them only because their text format sorts in
  // time order.
  EXPECT_LE(report.at("started").as_string(), report.at("finished").as_string());

  const auto& files = report.at("files").as_array();
  ASSERT_EQ(files.size(), 3u);
  // Outputs keep the source's full name and subfolder and add .corrected plus an extension by
  // kind: the JPEG gets .jpg, the PNGs .png.
  const std::vector<fs::path> expected = {output / "IMG_0042.JPG.corrected.jpg", output / "reef.png.corrected.png",
                                          output / "dive 2" / "deep.png.corrected.png"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(keys_of(files[i]), (std::vector<std::string>{"source", "status", "profile", "output"}));
    EXPECT_EQ(files[i].at("status").as_string(), "done");
    EXPECT_EQ(files[i].at("output").as_string(), expected[i].string());
    EXPECT_TRUE(fs::is_regular_file(expected[i])) << expected[i];
    EXPECT_EQ(keys_of(files[i].at("profile")),
              (std::vector<std::string>{"gains", "gamma", "black", "white", "confidence", "cast", "variation",
                                        "warning", "recovery_capacity", "green_cast"}));
  }
  EXPECT_EQ(files[0].at("source").as_string(), a.string());
  // The marker file's single line ends with Json::platform_line_end(), not a fixed newline.
  EXPECT_EQ(testing::read_file(output / ".underwater-output"), "Fathomly output" + Json::platform_line_end());
  // Neither the temporary report nor any work entry may remain once the batch has ended.
  EXPECT_FALSE(fs::exists(output / "report.tmp"));
  EXPECT_FALSE(has_work_entry(output));
  // The text on disk is exactly the text form of the returned report.
  EXPECT_EQ(testing::read_file(output / "report.json"), report.dump());

  // Events: each file starts at "Assessing" and ends at "Saved", within 0..1,
  // assessment in the first 15 %, every event naming the batch.
  for (int i = 0; i < 3; ++i) {
    const auto mine = events_of(i);
    ASSERT_GE(mine.size(), 3u);
    EXPECT_EQ(mine.front().fraction, 0.0);
    EXPECT_EQ(mine.front().message, "Assessing");
    EXPECT_EQ(mine.back().fraction, 1.0);
    EXPECT_EQ(mine.back().status, FileStatus::Done);
    EXPECT_EQ(mine[1].message, "Assessment ready");
    // Assessment takes 0 to 0.15 of each file's progress, and correction is mapped into the
    // remaining 0.85.
    EXPECT_DOUBLE_EQ(mine[1].fraction, 0.15);
    bool correcting = false;
    for (const auto& e : mine) {
      EXPECT_EQ(e.total, 3);
      EXPECT_EQ(e.output, output);
      if (&e != &mine.back()) {
        EXPECT_EQ(e.status, FileStatus::Working);
      }
      if (e.message == "Correcting photo") {
        correcting = true;
        EXPECT_GE(e.fraction, 0.15);
        // Correction progress is 0.15 + 0.85 * f with f at most 0.9, so the highest allowed value
        // is 0.915 and the rest belongs to saving; 1e-12 absorbs rounding.
        EXPECT_LE(e.fraction, 0.15 + 0.85 * 0.9 + 1e-12);
      }
    }
    EXPECT_TRUE(correcting);
    EXPECT_DOUBLE_EQ(mine[mine.size() - 2].fraction, 1.0);  // "Photo saved" at 0.15 + 0.85
    EXPECT_EQ(mine[mine.size() - 2].message, "Photo saved");
  }
}

// Only the flat picture gets a non-empty profile warning, and each file's final event message
// follows from that.
TEST_F(Batch, AWarningEndsInReviewSuggested) {
  // One flat color gives few distinct colors, hence a warning; varied colors none.
  write_png(source() / "flat.png", flat_pixels(48, 36));
  const fs::path varied = photo("varied.png", 5);
  const Json report =
      report_json(engine.convert({source() / "flat.png", varied}, source(), Adjustments{1.0}, cancel, record));
  const auto& files = report.at("files").as_array();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(files[0].at("profile").at("warning").as_string().empty());
  EXPECT_TRUE(files[1].at("profile").at("warning").as_string().empty());
  // The flat file's final event carries the longer message that marks it for review, while the
  // varied file's says plain Saved.
  EXPECT_EQ(events_of(0).back().message, "Saved \xE2\x80\x94 review suggested");
  EXPECT_EQ(events_of(1).back().message, "Saved");
}

// Output folders are named by the start time to the second, and a clash within one second gets a
// _1 suffix.
TEST_F(Batch, TwoBatchesInTheSameSecondGetTheStampAndTheStampWithOne) {
  // Start just after a second begins, so both batches fall into it.
  const auto now = std::chrono::system_clock::now();
  const auto into_second = now.time_since_epoch() % std::chrono::seconds(1);
  // Sleeps to 20 ms past the next whole second; for example, at 0.7 s into a second it sleeps 0.3
  // + 0.02 = 0.32 s.
  std::this_thread::sleep_for(std::chrono::seconds(1) - into_second + std::chrono::milliseconds(20));
  // Empty lists keep both batches quick enough to land in that same second.
  const Json first = report_json(engine.convert({}, source(), Adjustments{1.0}, cancel, record));
  const Json second = report_json(engine.convert({}, source(), Adjustments{1.0}, cancel, record));
  const fs::path a = first.at("output").as_string();
  const fs::path b = second.at("output").as_string();
  EXPECT_EQ(b.filename().string(), a.filename().string() + "_1");
  EXPECT_EQ(a.parent_path(), b.parent_path());
}

// With no files there are no events, but the folder, the marker and a completed report with an
// empty files array are still written.
TEST_F(Batch, AnEmptyListMakesAFolderAndACompletedReport) {
  const Json report = report_json(engine.convert({}, source(), Adjustments{1.0}, cancel, record));
  const fs::path output = report.at("output").as_string();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(report.at("status").as_string(), "completed");
  EXPECT_TRUE(report.at("files").as_array().empty());
  EXPECT_TRUE(report.contains("finished"));
  // Checks the raw text: the empty array is written as [] and followed by a comma, since finished
  // comes after files.
  EXPECT_NE(testing::read_file(output / "report.json").find("\"files\": [],"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(output)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Directory order is unspecified, so the names are sorted before comparison.
  EXPECT_EQ(names, (std::vector<std::string>{".underwater-output", "report.json"}));
}

// An unreadable file, a file outside the source folder and a good file are converted together;
// each failure becomes that file's entry and the batch still completes.
TEST_F(Batch, FailuresAreRecordedAndTheBatchGoesOn) {
  testing::write_file(source() / "broken.jpg", "not a jpeg at all");
  const fs::path good = photo("good.png");
  const fs::path outside = dir / "outside.png";
  write_png(outside, varied_pixels(8, 8, 9));
  const Json report =
      report_json(engine.convert({source() / "broken.jpg", outside, good}, source(), Adjustments{1.0}, cancel, record));
  EXPECT_EQ(report.at("status").as_string(), "completed");
  const auto& files = report.at("files").as_array();
  ASSERT_EQ(files.size(), 3u);

  // A failed assessment: only source, status and error.
  EXPECT_EQ(keys_of(files[0]), (std::vector<std::string>{"source", "status", "error"}));
  EXPECT_EQ(files[0].at("status").as_string(), "error");
  const std::string message = files[0].at("error").as_string();
  EXPECT_FALSE(message.empty());
  // The error text in the report is the same string as the file's last event, which sits at full
  // progress with Error status.
  EXPECT_EQ(events_of(0).back().message, message);
  EXPECT_EQ(events_of(0).back().fraction, 1.0);
  EXPECT_EQ(events_of(0).back().status, FileStatus::Error);

  // A file outside the source folder is refused rather than written elsewhere.
  EXPECT_EQ(keys_of(files[1]), (std::vector<std::string>{"source", "status", "profile", "error"}));
  // The outside file was assessed, so its entry has a profile, but it has no output because
  // destination_path refuses it.
  EXPECT_NE(files[1].at("error").as_string().find("not inside the source folder"), std::string::npos);

  EXPECT_EQ(files[2].at("status").as_string(), "done");
}

// When the encoder fails after assessment, the entry keeps the profile and the planned output path
// and gains an error; no output file is left.
TEST_F(Batch, AFailedExportKeepsProfileAndOutput) {
  const fs::path clip = source() / "clip.mkv";
  testing::make_clip(clip, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=6", "-t", "1", "-c:v", "ffv1"});
  // An ffmpeg that fails, first on the search path.
  testing::stand_in(dir / "bin", "ffmpeg", {{"err", "Encoder libx264 not found\n"}, {"exit", "1"}});
  Json report;
  {
    testing::SearchPath path(dir / "bin");
    report = report_json(engine.convert({clip}, source(), Adjustments{1.0}, cancel, record));
  }

  const Json& entry = report.at("files").as_array().at(0);
  EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"source", "status", "profile", "output", "error"}));
  const fs::path output = report.at("output").as_string();
  EXPECT_EQ(entry.at("output").as_string(), (output / "clip.mkv.corrected.mp4").string());
  // The error is a fixed prefix and a newline followed by the encoder's standard error text
  // verbatim.
  EXPECT_EQ(entry.at("error").as_string(), "Video conversion failed:\nEncoder libx264 not found\n");
  EXPECT_FALSE(fs::exists(output / "clip.mkv.corrected.mp4"));
  EXPECT_FALSE(has_work_entry(output));
}

// The callback cancels when the second file starts correcting. The first file stays done, the
// second is recorded as cancelled, and the third never starts.
TEST_F(Batch, CancellingDuringTheSecondOfThreeFilesEndsTheReportCancelled) {
  const std::vector<fs::path> files = {photo("one.png", 1), photo("two.png", 2), photo("three.png", 3)};
  BatchProgress cancel_in_second = [&](const BatchEvent& e) {
    events.push_back(e);
    if (e.index == 1 && e.message == "Correcting photo") cancel.set();
  };
  const Json report = report_json(engine.convert(files, source(), Adjustments{1.0}, cancel, cancel_in_second));
  EXPECT_EQ(report.at("status").as_string(), "cancelled");
  const fs::path output = report.at("output").as_string();
  EXPECT_EQ(report, read_report(output));
  const auto& entries = report.at("files").as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].at("status").as_string(), "done");
  EXPECT_EQ(entries[1].at("status").as_string(), "cancelled");
  // A cancelled entry keeps its planned output path but carries no error.
  EXPECT_TRUE(entries[1].contains("output"));
  EXPECT_FALSE(entries[1].contains("error"));
  EXPECT_TRUE(fs::exists(output / "one.png.corrected.png"));
  EXPECT_FALSE(fs::exists(output / "two.png.corrected.png"));
  EXPECT_FALSE(fs::exists(output / "three.png.corrected.png"));
  EXPECT_FALSE(has_work_entry(output));
  EXPECT_TRUE(events_of(2).empty());
  const BatchEvent last = events.back();
  EXPECT_EQ(last.index, 1);
  // The final event sets the fraction back to 0 with Cancelled status.
  EXPECT_EQ(last.fraction, 0.0);
  EXPECT_EQ(last.message, "Cancelled");
  EXPECT_EQ(last.status, FileStatus::Cancelled);
}

// If the token is set before the call, convert throws Cancelled without making the Corrected
// folder.
TEST_F(Batch, ATokenSetBeforeTheStartCreatesNothing) {
  const fs::path a = photo("a.png");
  cancel.set();
  EXPECT_THROW(engine.convert({a}, source(), Adjustments{1.0}, cancel, record), Cancelled);
  EXPECT_FALSE(fs::exists(source() / "Corrected"));
}

// Strength is recorded as given even above 1, colour recovery is clamped to 0..1 and contrast to
// -1..1, so 1.7 becomes 1.0 and -3.0 becomes -1.0.
TEST_F(Batch, ClampedAdjustmentsAreRecordedClampedAndStrengthAsGiven) {
  const Json report = report_json(engine.convert({}, source(), Adjustments{2.5, 1.7, -3.0}, cancel, record));
  EXPECT_EQ(report.at("strength").as_double(), 2.5);
  EXPECT_EQ(report.at("color_recovery").as_double(), 1.0);
  EXPECT_EQ(report.at("contrast").as_double(), -1.0);
  const std::string text = testing::read_file(fs::path(report.at("output").as_string()) / "report.json");
  // Whole values are written with a trailing .0, so they stay reals in the file.
  EXPECT_NE(text.find("\"color_recovery\": 1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"contrast\": -1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"strength\": 2.5,"), std::string::npos);
}

// A Corrected folder that is a directory symlink makes convert throw ValueError before any event
// is sent.
TEST_F(Batch, ALinkedCorrectedFolderIsRefusedBeforeAnythingIsWritten) {
  const fs::path a = photo("a.png");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", source() / "Corrected");
  try {
    engine.convert({a}, source(), Adjustments{1.0}, cancel, record);
    FAIL() << "the link was followed";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The Corrected folder must not be a link to another location.");
  }
  // The link's target stays empty, so nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(events.empty());
}

// At each file's Assessing event, the report on disk already lists every finished file and still
// says running.
TEST_F(Batch, TheReportIsCompleteAfterEveryFile) {
  const std::vector<fs::path> files = {photo("one.png", 1), photo("two.png", 2), photo("three.png", 3)};
  std::vector<std::size_t> seen_entries;
  BatchProgress check_report = [&](const BatchEvent& e) {
    // Only Assessing is checked, and it comes before the file's own entry is added, so file i sees
    // i entries.
    if (e.message != "Assessing") return;
    const Json report = Json::parse(testing::read_file(fs::path(e.output) / "report.json"));
    EXPECT_EQ(report.at("status").as_string(), "running");
    EXPECT_FALSE(report.contains("finished"));
    seen_entries.push_back(report.at("files").as_array().size());
    // No temporary report is left lying between writes.
    EXPECT_FALSE(fs::exists(fs::path(e.output) / "report.tmp"));
  };
  const Json report = report_json(engine.convert(files, source(), Adjustments{1.0}, cancel, check_report));
  // The counts 0, 1, 2 show that the report is rewritten after each file completes.
  EXPECT_EQ(seen_entries, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_FALSE(fs::exists(fs::path(report.at("output").as_string()) / "report.tmp"));
}

// An exception thrown by the callback ends the batch: convert rethrows it after writing the report
// as failed, with a finished time.
TEST_F(Batch, AFailingProgressCallbackEndsTheReportFailedAndIsRaised) {
  const std::vector<fs::path> files = {photo("one.png", 1), photo("two.png", 2)};
  BatchProgress failing = [&](const BatchEvent& e) {
    events.push_back(e);
    if (e.status == FileStatus::Done) throw std::runtime_error("The window went away.");
  };
  try {
    engine.convert(files, source(), Adjustments{1.0}, cancel, failing);
    FAIL() << "the failure was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The window went away.");
  }
  fs::path output;
  // Corrected holds a single batch folder, so the loop leaves output pointing at it.
  for (const auto& entry : fs::directory_iterator(source() / "Corrected")) output = entry.path();
  const Json report = read_report(output);
  EXPECT_EQ(report.at("status").as_string(), "failed");
  EXPECT_TRUE(report.contains("finished"));
  // The first file was saved before the failure, which is the batch's, not the
  // file's: the report keeps the saved file.
  ASSERT_EQ(report.at("files").as_array().size(), 1u);
  const Json& saved = report.at("files").as_array()[0];
  EXPECT_EQ(saved.at("status").as_string(), "done");
  EXPECT_FALSE(saved.contains("error"));
  EXPECT_TRUE(fs::exists(output / "one.png.corrected.png"));
  // The second file never starts.
  EXPECT_TRUE(events_of(1).empty());
}

// A Cancelled thrown by the callback at the first Done event ends the batch as cancelled without
// reaching the caller, and the saved file stays Done.
TEST_F(Batch, ACancelRaisedByTheCallbackAfterASaveKeepsTheFileDone) {
  const std::vector<fs::path> files = {photo("one.png", 1), photo("two.png", 2)};
  BatchProgress cancelling = [&](const BatchEvent& e) {
    events.push_back(e);
    if (e.status == FileStatus::Done) throw Cancelled();
  };
  // No exception escapes here, because a Cancelled from the callback becomes a cancelled report.
  const BatchReport result = engine.convert(files, source(), Adjustments{1.0}, cancel, cancelling);
  EXPECT_EQ(result.status, BatchStatus::Cancelled);
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].status, FileStatus::Done);  // the file exists: it is not reported as cancelled
  EXPECT_TRUE(fs::exists(result.output / "one.png.corrected.png"));
  EXPECT_EQ(read_report(result.output).at("files").as_array()[0].at("status").as_string(), "done");
  EXPECT_TRUE(events_of(1).empty());
}

// When report.json can no longer be written after the first file starts, the batch stops with
// std::runtime_error.
TEST_F(Batch, AReportThatCannotBeWrittenEndsTheBatchWithItsFailure) {
  const std::vector<fs::path> files = {photo("one.png", 1), photo("two.png", 2)};
  std::string first_report;
  BatchProgress block_report = [&](const BatchEvent& e) {
    events.push_back(e);
    // A folder in the place of report.json makes every later write fail.
    if (e.index == 0 && e.message == "Assessing") {
      // The first report is kept before it is removed, to show that a valid report existed when
      // the batch began.
      first_report = testing::read_file(fs::path(e.output) / "report.json");
      fs::remove(fs::path(e.output) / "report.json");
      fs::create_directories(fs::path(e.output) / "report.json" / "kept");
    }
  };
  EXPECT_THROW(engine.convert(files, source(), Adjustments{1.0}, cancel, block_report), std::runtime_error);
  EXPECT_TRUE(events_of(1).empty());  // the batch stopped
  fs::path output;
  for (const auto& entry : fs::directory_iterator(source() / "Corrected")) output = entry.path();
  // The original report parsed and carried a status.
  EXPECT_NE(Json::parse(first_report).at("status").as_string(), "");
  // Nothing replaced the folder, and no half-made report stays beside it.
  EXPECT_TRUE(fs::is_directory(output / "report.json" / "kept"));
  EXPECT_FALSE(has_work_entry(output));
}

// The preview assesses the file and caches the result in the engine, so convert skips assessment
// and goes straight to 0.15.
TEST_F(Batch, ConvertingAPreviewedFileUsesTheCachedAssessment) {
  const fs::path a = photo("a.png");
  engine.preview(a, Adjustments{1.0}, cancel);
  engine.convert({a}, source(), Adjustments{1.0}, cancel, record);
  ASSERT_GE(events.size(), 2u);
  // On a cache hit, this message takes the place of Assessment ready as the second event.
  EXPECT_EQ(events[1].message, "Using cached assessment");
  EXPECT_DOUBLE_EQ(events[1].fraction, 0.15);
}

// Under a comma-decimal locale, report.json still writes numbers with a point, and the text parses
// back to the same report.
TEST_F(Batch, ReportNumbersUseAPointUnderACommaDecimalLocale) {
  CommaDecimalLocale comma;
  // Skips when the host has no such locale installed.
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale is installed";
  const fs::path a = photo("a.png");
  const Json report = report_json(engine.convert({a}, source(), Adjustments{0.35, 0.5, -0.25}, cancel, record));
  const std::string text = testing::read_file(fs::path(report.at("output").as_string()) / "report.json");
  EXPECT_NE(text.find("\"strength\": 0.35,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"contrast\": -0.25,"), std::string::npos) << text;
  EXPECT_EQ(Json::parse(text), report);  // every real reads back with a point
}

// destination_path keeps the path below the root and the full file name, and adds .corrected with
// an extension by kind: mp4 for video, jpg for the JPEG names, tif for the raw names shown, and
// png for the rest.
TEST(DestinationNames, FollowTheSourceKindAndKeepTheSourceName) {
  Analysis photo;
  Analysis video;
  // Setting video is what makes this analysis count as a video for naming.
  video.video = VideoInfo{};
  const fs::path out = "/out/2024-05-17_14-03-09";
  struct Case {
    fs::path source;
    const Analysis* analysis;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"/src/IMG_0042.JPG", &photo, out / "IMG_0042.JPG.corrected.jpg"},
      {"/src/a.jpeg", &photo, out / "a.jpeg.corrected.jpg"},
      {"/src/dive 2/clip.MOV", &video, out / "dive 2" / "clip.MOV.corrected.mp4"},
      {"/src/reef.webp", &photo, out / "reef.webp.corrected.png"},
      {"/src/scan.TIFF", &photo, out / "scan.TIFF.corrected.png"},
      {"/src/a.dng", &photo, out / "a.dng.corrected.tif"},
      {"/src/b.NEF", &photo, out / "b.NEF.corrected.tif"},
      {"/src/x/y/z.png", &photo, out / "x" / "y" / "z.png.corrected.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(destination_path(c.source, "/src", out, *c.analysis), c.expected) << c.source;
  // A trailing separator on the root gives the same result.
  EXPECT_EQ(destination_path("/src/a.png", "/src/", out, photo), out / "a.png.corrected.png");
  EXPECT_THROW(destination_path("/elsewhere/a.png", "/src", out, photo), ValueError);
  // A path that climbs out with .. is refused even though its text starts with the root.
  EXPECT_THROW(destination_path("/src/../etc/a.png", "/src", out, photo), ValueError);
  // /srcx shares the root's characters but not its folder, and it is refused, so the check is by
  // path component rather than by string prefix.
  EXPECT_THROW(destination_path("/srcx/a.png", "/src", out, photo), ValueError);
}

}  // namespace
}  // namespace fathomly
