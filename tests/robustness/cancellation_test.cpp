// Cancellation at every check point: the token is set from the n-th progress
// report, for every n, until a run goes through without it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/json.h"
#include "engine/photo_export.h"
#include "engine/report.h"
#include "engine/video_export.h"
#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/raw.h"
#include "media/sample_media.h"
#include "media/video.h"
#include "tests/support/reports.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::child_processes;
using testing::has_work_entry;
using testing::TempDir;
using testing::without_times;

// Each byte gets a seeded pseudo-random value of 40 + r % 120, so it lies in 40..159 and no byte
// is pure black or white. The same seed always gives the same pixels, which lets sources be
// rebuilt identically.
Image8 varied_pixels(int width, int height, unsigned seed) {
  Image8 image(width, height);
  std::mt19937 random(seed);
  for (auto& v : image.data) v = static_cast<std::uint8_t>(40 + random() % 120);
  return image;
}

// The gains, gamma and black and white points are fixed, so callers vary only the green cast. The
// save-photo cases use 0.0 or 0.6.
Profile green_profile(double green_cast = 0.0) {
  Profile p;
  p.gains = {1.5, 0.85, 1.1};
  p.gamma = 1.1;
  p.black = 0.03;
  p.white = 0.92;
  p.green_cast = green_cast;
  return p;
}

// Every entry below `folder`, relative to it.
std::set<std::string> tree(const fs::path& folder) {
  // A set keeps the names sorted and unique, so two trees compare regardless of iteration order.
  // An empty folder gives an empty set.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).generic_string());
  return names;
}

// Hashes of the sources, taken when they are made and compared after every run.
class Sources {
 public:
  // Records the digest when the source is made and returns the path so the fixture helpers can
  // hand it straight back. Adding the same path again replaces the earlier digest.
  fs::path add(const fs::path& path) {
    digests_[path] = testing::file_digest(path);
    return path;
  }
  // The ASSERT returns from this helper at the first missing file. The cancellation loops then see
  // that fatal failure through HasFatalFailure and stop.
  void expect_untouched() const {
    for (const auto& [path, digest] : digests_) {
      ASSERT_TRUE(fs::is_regular_file(path)) << path << " was moved or removed";
      EXPECT_EQ(testing::file_digest(path), digest) << path << " was modified";
    }
  }

 private:
  std::map<fs::path, std::string> digests_;
};

// Outcome of one run: whether Cancelled was thrown, and how many progress reports arrived before
// the operation returned or threw.
struct Attempt {
  bool cancelled = false;
  int reports = 0;  // progress reports heard in the run
};

// Runs `operation` with the token set at the n-th report, for n = 1, 2, ...
// until a run ends without the token having been set; `check` sees each run.
// Returns the number of cancelled runs.
int cancel_at_every_report(const std::function<void(const CancelToken&, const Progress&)>& operation,
                           const std::function<void(int n, const Attempt&)>& check, int limit = 400) {
  // The loop ends at the first run that was not cancelled and heard fewer than n reports, meaning
  // the token was never set. For example, with 5 reports in all, n = 1..5 set the token and n = 6
  // ends the loop.
  int cancelled_runs = 0;
  for (int n = 1; n <= limit; ++n) {
    SCOPED_TRACE("token set at report " + std::to_string(n));
    // A fresh token and counter for each run keep a token set in one run from reaching the next.
    CancelToken token;
    Attempt run;
    // Every report is counted, and the token is set exactly when the n-th arrives. Later reports
    // keep counting while the token stays set.
    const Progress progress = [&](double, const std::string&) {
      if (++run.reports == n) token.set();
    };
    try {
      operation(token, progress);
    } catch (const Cancelled&) {
      run.cancelled = true;
    }
    // Checked after every run, cancelled or not, so a child process started by the operation must
    // be gone once it returns or throws.
    EXPECT_TRUE(child_processes().empty()) << "a child process outlived the run";
    check(n, run);
    if (run.cancelled) ++cancelled_runs;
    // A run that was not cancelled yet heard at least n reports had the token set with no check
    // point after it. The loop moves on to n + 1.
    if (!run.cancelled && run.reports < n) return cancelled_runs;
    // Stops at the first fatal failure, such as a missing source, instead of repeating it up to
    // `limit` times.
    if (::testing::Test::HasFatalFailure()) return cancelled_runs;
  }
  // Reached only when every n up to `limit` either cancelled the run or was set at a report the
  // run actually made.
  ADD_FAILURE() << "still being cancelled after " << limit << " reports";
  return cancelled_runs;
}

// Each test gets its own temporary folder, with src for sources and out for destinations. Every
// source made through the helpers is registered with `sources` for the digest checks.
class Cancellation : public ::testing::Test {
 protected:
  TempDir dir;
  Sources sources;
  fs::path out() const { return dir / "out"; }
  void SetUp() override {
    fs::create_directory(dir / "src");
    fs::create_directory(out());
  }

  // Different seeds give different contents, so two sources of the same size are still distinct
  // files.
  fs::path png(const std::string& name, int width = 64, int height = 48, unsigned seed = 1) {
    const fs::path path = dir / "src" / name;
    write_png(path, varied_pixels(width, height, seed));
    return sources.add(path);
  }
  fs::path jpeg(const std::string& name) {
    const fs::path path = dir / "src" / name;
    write_jpeg(path, varied_pixels(64, 48, 2));
    return sources.add(path);
  }
  fs::path dng(const std::string& name) {
    const fs::path path = dir / "src" / name;
    // Parents are created so names such as "sub/b.dng" work. The other helpers write straight into
    // src, which SetUp made.
    fs::create_directories(path.parent_path());
    create_sample_dng(path);
    return sources.add(path);
  }
  fs::path clip(const std::string& name) {
    const fs::path path = dir / "src" / name;
    // The ffmpeg-style arguments ask for a one-second 64x48 test pattern at 12 frames a second,
    // encoded with ffv1.
    testing::make_clip(path, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=12", "-t", "1", "-c:v", "ffv1"});
    return sources.add(path);
  }

  // After a cancelled run the destination folder is as empty as before; after a
  // completed one it holds the destination alone, which is then removed.
  void check_destination(const fs::path& destination, const Attempt& run) {
    // The whole out folder is checked, so a temporary file of any name left by a cancelled run
    // fails the test.
    if (run.cancelled) {
      EXPECT_TRUE(tree(out()).empty()) << "left behind: " << *tree(out()).begin();
    } else {
      EXPECT_EQ(tree(out()), (std::set<std::string>{destination.filename().string()}));
      EXPECT_GT(fs::file_size(destination), 0u);
      // Removing the result empties out again, so the run for the next n starts from the same
      // state.
      fs::remove(destination);
    }
    sources.expect_untouched();
  }
};

TEST_F(Cancellation, SavingAPhotoStopsCleanlyAtEveryCheckPoint) {
  struct Case {
    std::string source_name;
    std::string destination_name;
    double green_cast;  // a widespread green cast brings in the lattice, in bands of 32 rows
    int minimum_cancelled;
  };
  // Each minimum is a lower bound on how many token positions must stop the save. For example,
  // tall.png at 8x600 without the cast has 600 rows, which split into 256 + 256 + 88 rows, giving
  // three bands and at least 3 cancelled runs.
  const std::vector<Case> cases = {
      {"tall.png", "tall.png.corrected.png", 0.0, 3},  // three bands of 256 rows
      {"tall.png", "tall.png.corrected.jpg", 0.6, 19}, {"a.png", "a.png.corrected.jpg", 0.6, 2},
      {"b.jpg", "b.jpg.corrected.jpg", 0.0, 1},        {"c.dng", "c.dng.corrected.tif", 0.0, 1},
      {"c.dng", "c.dng.corrected.tif", 0.6, 4},
  };
  // All sources are made before the loop, so one digest set covers every case.
  png("tall.png", 8, 600);
  png("a.png");
  jpeg("b.jpg");
  dng("c.dng");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination_name + " with green cast " + std::to_string(c.green_cast));
    const fs::path source = dir / "src" / c.source_name;
    const fs::path destination = out() / c.destination_name;
    const int cancelled = cancel_at_every_report(
        [&](const CancelToken& token, const Progress& progress) {
          save_photo(source, destination, plan(green_profile(c.green_cast), Adjustments{1.0}), token, progress);
        },
        [&](int, const Attempt& run) { check_destination(destination, run); });
    EXPECT_GE(cancelled, c.minimum_cancelled);
  }
}

TEST_F(Cancellation, DevelopingARawPhotoStopsAtEveryCheckPoint) {
  const fs::path raw = dng("a.dng");
  const int cancelled = cancel_at_every_report(
      [&](const CancelToken& token, const Progress& progress) {
        const Image16 developed = load_raw(raw, token, progress);
        // This check runs only when load_raw returns, that is, in runs that were not cancelled.
        EXPECT_EQ(developed.width, 160);
      },
      [&](int n, const Attempt& run) {
        // Every report but the last ("RAW photo developed") is followed by a check point.
        if (n < run.reports) {
          EXPECT_TRUE(run.cancelled);
        }
        sources.expect_untouched();
      });
  EXPECT_GE(cancelled, 2);
}

TEST_F(Cancellation, SamplingAVideoStopsAtEveryCheckPoint) {
  const fs::path video = clip("a.mkv");
  // The video is inspected once, with no token, so only sample_video is exposed to cancellation.
  const VideoInfo info = inspect_video(video);
  // Only a run that returned assigns the count, and it is checked only when the run was not
  // cancelled. A value left by an earlier run is therefore never compared.
  std::size_t frames = 0;
  const int cancelled = cancel_at_every_report(
      [&](const CancelToken& token, const Progress& progress) {
        frames = sample_video(video, info, token, progress).size();
      },
      [&](int, const Attempt& run) {
        if (!run.cancelled) {
          EXPECT_EQ(frames, static_cast<std::size_t>(sample_count(info.duration)));
        }
        sources.expect_untouched();
      });
  EXPECT_GE(cancelled, 1);
}

TEST_F(Cancellation, EncodingAVideoStopsFfmpegAndLeavesNothingAtEveryCheckPoint) {
  const fs::path video = clip("a.mkv");
  // The analysis is assembled by hand: the cast profile, an 8x6 preview, and the inspected video
  // info.
  Analysis analysis;
  analysis.profile = green_profile(0.6);
  analysis.preview = Image8(8, 6);
  analysis.video = inspect_video(video);
  const fs::path destination = out() / "a.mkv.corrected.mp4";
  const int cancelled = cancel_at_every_report(
      [&](const CancelToken& token, const Progress& progress) {
        encode_video(video, destination, analysis, plan(analysis.profile, Adjustments{1.0}), token, progress);
      },
      [&](int, const Attempt& run) { check_destination(destination, run); });
  EXPECT_GE(cancelled, 1);
}

// Every key of the cache, least recently used first.
std::vector<Engine::Key> keys_of(const Engine& engine) {
  // Keys are taken in the cache's own order, so a comparison catches reordering as well as added
  // or dropped entries.
  std::vector<Engine::Key> keys;
  for (const auto& entry : engine.cache()) keys.push_back(entry.first);
  return keys;
}

TEST_F(Cancellation, AnAssessmentCancelledAnywhereLeavesTheCacheAsItWas) {
  const fs::path photo = png("a.png");
  // A photo is read without a check point between reports; RAW photos and videos have them.
  const std::vector<std::pair<fs::path, int>> files = {
      {png("b.png", 64, 48, 3), 0}, {dng("c.dng"), 1}, {clip("d.mkv"), 1}};
  // Each file gets a fresh Engine whose cache holds only the earlier photo's entry.
  for (const auto& [file, minimum_cancelled] : files) {
    SCOPED_TRACE(file.filename().string());
    Engine engine;
    // This analysis runs without a token and is never cancelled. The cancelled runs that follow
    // must leave its entry, and its position, unchanged.
    engine.analyze(photo, CancelToken());
    const auto before = keys_of(engine);
    const int cancelled = cancel_at_every_report(
        [&](const CancelToken& token, const Progress& progress) { engine.analyze(file, token, progress); },
        [&](int, const Attempt& run) {
          if (run.cancelled) {
            EXPECT_EQ(keys_of(engine), before);
          } else {
            // A completed analysis adds exactly one entry, and the loop's next run starts from
            // that larger cache.
            EXPECT_EQ(engine.cache().size(), before.size() + 1);
          }
          sources.expect_untouched();
        });
    // The PNG has a minimum of 0 because reading a photo has no check point between reports.
    EXPECT_GE(cancelled, minimum_cancelled);
  }
}

TEST_F(Cancellation, ABatchCancelledAtAnyReportEndsCancelledWithNothingHalfDone) {
  const std::vector<fs::path> files = {png("a.png"), dng("sub/b.dng"), clip("c.mkv"), jpeg("d.jpg")};
  int batches = 0;
  // Like cancel_at_every_report, but counts BatchEvents and rebuilds the Engine for each n.
  for (int n = 1; n <= 2000; ++n) {
    SCOPED_TRACE("token set at report " + std::to_string(n));
    Engine engine;
    CancelToken token;
    int reports = 0;
    // The token is set at the n-th batch event of any file.
    const BatchProgress progress = [&](const BatchEvent&) {
      if (++reports == n) token.set();
    };
    Json report;
    bool raised = false;
    try {
      report = report_json(engine.convert(files, dir / "src", Adjustments{1.0}, token, progress));
    } catch (const Cancelled&) {
      raised = true;
    }
    EXPECT_TRUE(child_processes().empty()) << "a child process outlived the batch";
    sources.expect_untouched();
    ++batches;
    // Every event follows the output folder, so the batch always reports.
    ASSERT_FALSE(raised);
    // The returned report names the output folder, and the report.json written there must equal it
    // exactly.
    const fs::path output = report.at("output").as_string();
    EXPECT_EQ(Json::parse(testing::read_file(output / "report.json")), report);
    // No work entry may remain in the output, whether the batch was cancelled or not.
    EXPECT_FALSE(has_work_entry(output));

    // Exactly the done entries' outputs exist, beside the marker and the report.
    std::set<std::string> expected = {".underwater-output", "report.json"};
    for (const auto& entry : report.at("files").as_array()) {
      // A file cancelled during its assessment has no output yet.
      if (!entry.contains("output")) {
        EXPECT_EQ(entry.at("status").as_string(), "cancelled") << entry.dump();
        continue;
      }
      const fs::path written = entry.at("output").as_string();
      if (entry.at("status").as_string() == "done") {
        // Adds the output's path and each parent folder in turn. For example, "sub/x" inserts
        // "sub/x" and then "sub", and stops when the parent is empty.
        for (fs::path p = fs::relative(written, output); !p.empty(); p = p.parent_path())
          expected.insert(p.generic_string());
      } else {
        EXPECT_EQ(entry.at("status").as_string(), "cancelled");
        EXPECT_FALSE(fs::exists(written)) << written;
      }
    }
    std::set<std::string> present = tree(output);
    // An emptied subfolder of a cancelled file may stay; it holds nothing.
    for (auto it = present.begin(); it != present.end();) {
      if (!expected.count(*it) && fs::is_directory(output / *it) && fs::is_empty(output / *it)) {
        it = present.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(present, expected);
    // The Corrected folder under src is deleted so the next batch starts from the same source
    // folder.
    fs::remove_all(dir / "src" / "Corrected");

    // Fewer events than n means the token was never set, so the batch must have completed with
    // every file listed. That ends the loop.
    if (reports < n) {
      EXPECT_EQ(report.at("status").as_string(), "completed");
      EXPECT_EQ(report.at("files").as_array().size(), files.size());
      break;
    }
    // Set at the last report of all, the batch has nothing left to stop.
    if (report.at("status").as_string() == "completed") continue;
    EXPECT_EQ(report.at("status").as_string(), "cancelled");
    if (::testing::Test::HasFatalFailure()) break;
  }
  // At least 11 batches must have run before the token stopped being set.
  EXPECT_GT(batches, 10);
}

TEST_F(Cancellation, TwoFilesInFlightCancelledAtAnyReportEndAsOneAtATime) {
  // A photo of three bands, a RAW photo read while it is written, and two more.
  const std::vector<fs::path> files = {png("a.png", 64, 600, 1), dng("sub/b.dng"), jpeg("c.jpg"), png("d.png")};
  for (int n = 1; n <= 1000; ++n) {
    SCOPED_TRACE("token set at report " + std::to_string(n));
    // Holds the report without times plus every event as a tuple, so the one-in-flight and
    // two-in-flight runs can be compared field by field.
    struct Outcome {
      Json report;
      std::vector<std::tuple<int, double, std::string, FileStatus>> events;
    };
    std::vector<Outcome> outcomes;
    // The same n and the same files are run with one file in flight and then with two.
    for (const int in_flight : {1, 2}) {
      Engine engine(in_flight);
      CancelToken token;
      Outcome outcome;
      const BatchProgress progress = [&](const BatchEvent& e) {
        outcome.events.emplace_back(e.index, e.fraction, e.message, e.status);
        if (static_cast<int>(outcome.events.size()) == n) token.set();
      };
      const BatchReport report = engine.convert(files, dir / "src", Adjustments{1.0}, token, progress);
      EXPECT_TRUE(child_processes().empty()) << "a child process outlived the batch";
      EXPECT_FALSE(has_work_entry(report.output));
      for (const auto& entry : report.files) {
        if (entry.output) {
          // When an output path is listed, that file must exist exactly when its status is Done.
          EXPECT_EQ(fs::exists(*entry.output), entry.status == FileStatus::Done) << *entry.output;
        }
      }
      // Times differ between the two runs, so the report kept is the one without_times gives for
      // the output folder.
      outcome.report = without_times(report.output);
      fs::remove_all(dir / "src" / "Corrected");
      outcomes.push_back(std::move(outcome));
    }
    sources.expect_untouched();
    // Two files in flight must yield the same report and the same event sequence as one, so
    // concurrency shows neither in order nor in content.
    EXPECT_EQ(outcomes[1].report, outcomes[0].report);
    EXPECT_EQ(outcomes[1].events, outcomes[0].events);
    // If the token was never set, the comparison just made covered a full uncancelled batch, so
    // the test ends here.
    if (static_cast<int>(outcomes[0].events.size()) < n) {
      EXPECT_EQ(outcomes[1].report.at("status").as_string(), "completed");
      return;
    }
    // Any failure, not only a fatal one, stops the loop at the first n that differs.
    if (::testing::Test::HasFailure()) return;
  }
  ADD_FAILURE() << "still being cancelled after 1000 reports";
}

}  // namespace
}  // namespace fathomly
