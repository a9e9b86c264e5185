// A conversion with two files in flight against the same conversion done one
// file at a time: the same events, report and files, whatever goes wrong; and
// each file read once, its assessment cached from that read.
#include "engine/pipeline.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "color/water_estimate.h"
#include "engine/engine.h"
#include "engine/json.h"
#include "engine/report.h"
#include "media/jpeg_writer.h"
#include "media/photo.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "media/thumbnail.h"
#include "tests/support/reports.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::has_work_entry;
using testing::TempDir;
using testing::varied_pixels;
using testing::without_times;

// An event as the window sees it, apart from the output folder.
using Event = std::tuple<int, double, std::string, FileStatus, int>;

// What one conversion gave.
struct Outcome {
  fs::path output;
  Json report;  // as written, without its times
  std::vector<Event> events;
  std::map<std::string, std::string> photos;  // digest of each corrected photo, by name under the output folder
};

// Fixture for one conversion at a time: every source made through these helpers goes through keep,
// so its digest is on record before any conversion runs, and expect_sources_untouched can later
// check that no source changed.
class Pipeline : public ::testing::Test {
 protected:
  TempDir dir;
  // Digest of each source at creation, keyed by full path; each run of the case table clears it
  // before the files are made again.
  std::map<fs::path, std::string> digests;

  fs::path source() const { return dir / "dives"; }
  void SetUp() override { fs::create_directory(source()); }

  // The digest is of the file as it stands when this is called, so a helper that alters a file, as
  // cut_jpeg does, must finish before calling keep.
  fs::path keep(const fs::path& path) {
    digests[path] = testing::file_digest(path);
    return path;
  }
  fs::path png(const std::string& relative, int width, int height, unsigned seed) {
    const fs::path path = source() / relative;
    fs::create_directories(path.parent_path());
    write_png(path, varied_pixels(width, height, seed));
    return keep(path);
  }
  // A 40 by 30 photo whose left half has alpha 0 and right half 255; unlike the other helpers it
  // makes no folders, so `relative` must name a file in a folder that already exists.
  fs::path transparent_png(const std::string& relative) {
    const fs::path path = source() / relative;
    Image8 alpha(40, 30, 1);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) alpha.row(y)[x] = x < 20 ? 0 : 255;
    write_png(path, varied_pixels(40, 30, 7), alpha);
    return keep(path);
  }
  fs::path jpeg(const std::string& relative, int width, int height, unsigned seed) {
    const fs::path path = source() / relative;
    fs::create_directories(path.parent_path());
    write_jpeg(path, varied_pixels(width, height, seed));
    return keep(path);
  }
  fs::path dng(const std::string& relative) {
    const fs::path path = source() / relative;
    fs::create_directories(path.parent_path());
    create_sample_dng(path);
    return keep(path);
  }
  fs::path clip(const std::string& relative) {
    const fs::path path = source() / relative;
    // One second of the lavfi test pattern at 64 by 48 and 12 frames a second, stored as FFV1,
    // through ffmpeg-style arguments.
    testing::make_clip(path, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=12", "-t", "1", "-c:v", "ffv1"});
    return keep(path);
  }
  // A JPEG cut in half: its header reads, its data ends early.
  fs::path cut_jpeg(const std::string& relative) {
    const fs::path path = source() / relative;
    write_jpeg(path, varied_pixels(64, 48, 11));
    const std::string bytes = testing::read_file(path);
    // Keeps the first half of the bytes, rounded down: a 2001-byte JPEG keeps 1000. The digest is
    // then taken of the cut file.
    testing::write_file(path, bytes.substr(0, bytes.size() / 2));
    return keep(path);
  }

  void expect_sources_untouched() const {
    for (const auto& [path, digest] : digests) {
      if (!fs::exists(path)) continue;  // removed by the case itself
      EXPECT_EQ(testing::file_digest(path), digest) << path << " was modified";
    }
  }

  // Converts `files` with an engine holding `in_flight` files at once; `prepare`
  // sees the engine first, `hook` every event with the token.
  Outcome convert(int in_flight, const std::vector<fs::path>& files, const std::function<void(Engine&)>& prepare = {},
                  const std::function<void(const BatchEvent&, CancelToken&)>& hook = {}) {
    Engine engine(in_flight);
    if (prepare) prepare(engine);
    CancelToken cancel;
    Outcome run;
    // Records each event as a tuple, then passes it to the hook with the same token given to
    // convert, so a hook that sets it cancels this batch.
    const BatchProgress progress = [&](const BatchEvent& e) {
      run.events.emplace_back(e.index, e.fraction, e.message, e.status, e.total);
      if (hook) hook(e, cancel);
    };
    // Both runs of a case use the same adjustments, so their outputs can be compared byte for
    // byte.
    const BatchReport report = engine.convert(files, source(), Adjustments{1.0, 0.5, 0.1}, cancel, progress);
    run.output = report.output;
    // The report file on disk must match the returned report in full, times included, before times
    // are dropped for comparing runs.
    EXPECT_EQ(Json::parse(testing::read_file(report.output / "report.json")), report_json(report));
    run.report = without_times(report.output);
    for (const auto& entry : fs::recursive_directory_iterator(run.output)) {
      const std::string name = fs::relative(entry.path(), run.output).generic_string();
      // Only regular files with ".corrected." in their relative name count, and those ending in
      // .mp4 are left out: "a.corrected.png" is digested, "clip.corrected.mp4" is not.
      if (entry.is_regular_file() && name.find(".corrected.") != std::string::npos &&
          entry.path().extension() != ".mp4")
        run.photos[name] = testing::file_digest(entry.path());
    }
    return run;
  }
};

// Each entry's status, in the order the report lists the files.
std::vector<std::string> statuses(const Json& report) {
  std::vector<std::string> out;
  for (const auto& entry : report.at("files").as_array()) out.push_back(entry.at("status").as_string());
  return out;
}

// Each case is converted with one file in flight and then with two, from an identical folder, and
// the second run must match the first in report, events and photo digests.
TEST_F(Pipeline, TwoFilesInFlightGiveTheEventsReportAndFilesOfOneAtATime) {
  struct Case {
    std::string name;
    std::function<std::vector<fs::path>()> files;
    std::vector<std::string> statuses;  // of the entries, in order
    std::string status;                 // of the batch
    std::function<void(Engine&)> prepare;
    std::function<void(const BatchEvent&, CancelToken&)> hook;
  };
  // Deletes c.png on the first file's "Assessing" event, after the batch already holds its path.
  // If that event came again, fs::remove would find nothing and return false without throwing.
  const auto remove_third = [this](const BatchEvent& e, CancelToken&) {
    if (e.index == 0 && e.message == "Assessing") fs::remove(source() / "c.png");
  };
  const std::vector<Case> cases = {
      {"a mixed folder",
       [&] {
         return std::vector<fs::path>{
             jpeg("IMG_1.JPG", 64, 48, 1),     transparent_png("alpha.png"), dng("raw/a.dng"), clip("clip.mkv"),
             jpeg("sub/IMG_2.jpg", 48, 64, 2), png("last.png", 32, 24, 3)};
       },
       {"done", "done", "done", "done", "done", "done"},
       "completed",
       {},
       {}},
      {"files previewed before, RAW among them, come from the cache",
       [&] {
         return std::vector<fs::path>{dng("seen.dng"), jpeg("seen.jpg", 64, 48, 4), png("new.png", 32, 24, 5)};
       },
       {"done", "done", "done"},
       "completed",
       [&](Engine& engine) {
         engine.analyze(source() / "seen.dng", CancelToken());
         engine.analyze(source() / "seen.jpg", CancelToken());
       },
       {}},
      {"a file named twice, the second time through a link, is assessed once",
       [&] {
         const fs::path photo = jpeg("IMG_3.jpg", 64, 48, 6);
         // The link target is the bare file name, which resolves against the link's own folder, so
         // alias.jpg points at IMG_3.jpg beside it.
         fs::create_symlink(photo.filename(), source() / "alias.jpg");
         return std::vector<fs::path>{png("first.png", 32, 24, 7), photo, source() / "alias.jpg"};
       },
       {"done", "done", "done"},
       "completed",
       {},
       {}},
      {"a previewed file that the first file's assessment pushes out of the cache is assessed again",
       [&] {
         // One preview-sized PNG for every cache slot, so assessing them all in prepare leaves the
         // cache full before the batch begins.
         for (int i = 0; i < static_cast<int>(Engine::CACHE_SIZE); ++i)
           png("seen" + std::to_string(i) + ".png", 16, 12, static_cast<unsigned>(10 + i));
         return std::vector<fs::path>{png("new.png", 32, 24, 8), source() / "seen0.png", source() / "seen1.png"};
       },
       {"done", "done", "done"},
       "completed",
       [&](Engine& engine) {
         for (int i = 0; i < static_cast<int>(Engine::CACHE_SIZE); ++i)
           engine.analyze(source() / ("seen" + std::to_string(i) + ".png"), CancelToken());
       },
       {}},
      {"a corrupt file in the middle",
       [&] {
         // One unreadable file must give only its own entry an error; the batch still ends as
         // completed.
         return std::vector<fs::path>{png("a.png", 32, 24, 1), cut_jpeg("cut.jpg"), png("c.png", 32, 24, 3)};
       },
       {"done", "error", "done"},
       "completed",
       {},
       {}},
      {"a file removed after the scan",
       [&] {
         const std::vector<fs::path> files = {png("a.png", 32, 24, 1), png("b.png", 32, 24, 2),
                                              png("c.png", 32, 24, 3)};
         // The list built before the removal still names b.png, so the engine is asked to convert
         // a path that no longer exists.
         fs::remove(files[1]);
         return files;
       },
       {"done", "error", "done"},
       "completed",
       {},
       {}},
      {"a file removed while the first is converted",
       [&] {
         return std::vector<fs::path>{png("a.png", 32, 24, 1), png("b.png", 32, 24, 2), png("c.png", 32, 24, 3)};
       },
       {"done", "done", "error"},
       "completed",
       {},
       remove_third},
      {"a cancel while the first file is written and the next one read",
       [&] {
         return std::vector<fs::path>{png("a.png", 300, 600, 1), dng("b.dng"), png("c.png", 32, 24, 3)};
       },
       {"cancelled"},
       "cancelled",
       {},
       [](const BatchEvent& e, CancelToken& cancel) {
         // Cancel comes on the first file's "Correcting photo" event; only one entry, marked
         // cancelled, is expected in the report.
         if (e.index == 0 && e.message == "Correcting photo") cancel.set();
       }},
      {"a cancel on the first file's last event",
       [&] {
         return std::vector<fs::path>{png("a.png", 32, 24, 1), dng("b.dng"), png("c.png", 32, 24, 3)};
       },
       {"done"},
       "cancelled",
       {},
       [](const BatchEvent& e, CancelToken& cancel) {
         // Cancel comes on the first file's Done event, so that entry stays done, no later file
         // gets an entry, and the batch ends cancelled.
         if (e.index == 0 && e.status == FileStatus::Done) cancel.set();
       }},
      {"a cancel while a RAW photo's read is reported",
       [&] {
         return std::vector<fs::path>{png("a.png", 32, 24, 1), dng("b.dng"), png("c.png", 32, 24, 3)};
       },
       {"done", "cancelled"},
       "cancelled",
       {},
       [](const BatchEvent& e, CancelToken& cancel) {
         // Cancel comes during the second file's RAW development, after the first is done.
         if (e.index == 1 && e.message == "Developing RAW photo") cancel.set();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run starts from the same freshly made folder.
    const auto run = [&](int in_flight) {
      fs::remove_all(source());
      fs::create_directory(source());
      digests.clear();
      const Outcome outcome = convert(in_flight, c.files(), c.prepare, c.hook);
      EXPECT_FALSE(has_work_entry(outcome.output));
      for (const auto& entry : outcome.report.at("files").as_array()) {
        if (!entry.contains("output")) continue;
        // Output paths in the report start with the "<output>/" placeholder; stripping it gives a
        // name relative to the real folder, e.g. "<output>/x.png" gives "x.png".
        const std::string name = entry.at("output").as_string().substr(std::string("<output>/").size());
        // An output file must exist exactly when its entry is done, so cancelled or failed files
        // leave no output behind.
        EXPECT_EQ(fs::exists(outcome.output / name), entry.at("status").as_string() == "done") << name;
      }
      expect_sources_untouched();
      return outcome;
    };
    // The one-in-flight run is the reference that the pipelined run must reproduce.
    const Outcome alone = run(1);
    const Outcome pipelined = run(2);
    EXPECT_EQ(statuses(pipelined.report), c.statuses);
    EXPECT_EQ(pipelined.report.at("status").as_string(), c.status);
    EXPECT_EQ(pipelined.report, alone.report);
    EXPECT_EQ(pipelined.events, alone.events);
    EXPECT_EQ(pipelined.photos, alone.photos);
  }
}

// Opens of one file, counted by the kernel while `work` runs.
int opens_during(const fs::path& file, const std::function<void()>& work) {
  // Counts IN_OPEN events on one file while `work` runs, returning -1 with a test failure if
  // inotify can't be set up.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, file.c_str(), IN_OPEN) < 0) {
    ADD_FAILURE() << "inotify is not available";
    return -1;
  }
  work();
  int opens = 0;
  // Aligned for inotify_event, since each event is that struct followed by `len` bytes of name.
  alignas(inotify_event) char buffer[4096];
  // The descriptor is non-blocking, so once the queue is drained read returns -1 and the loop
  // ends.
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      opens += (event->mask & IN_OPEN) != 0;
      // Steps over the header and its name bytes to reach the next event.
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  return opens;
}

// Checks what a StartedRead reports as its photo's size while the read is still running, and that
// take() finishes each read, even a failed one.
TEST_F(Pipeline, AReadAheadTellsTheSizeItsPhotoDeclaresBeforeItEnds) {
  // Whether the batch's first reads may go side by side rests on this.
  struct Case {
    fs::path file;
    bool ahead;
    // 640 by 480 gives 640 × 480 × 8 = 2,457,600 bytes.
    std::size_t bytes;  // eight a pixel: four 16-bit samples
  };
  const Case cases[] = {
      {jpeg("a.jpg", 640, 480, 1), true, 640u * 480u * 8u},
      {png("b.png", 64, 48, 2), true, 64u * 48u * 8u},
      {cut_jpeg("cut.jpg"), true, 64u * 48u * 8u},  // declared, then the read fails
      {dng("c.dng"), true, 0},                      // a RAW photo's size is its development's
      {clip("d.mkv"), true, 0},
      {source() / "missing.jpg", true, 0},
      {jpeg("e.jpg", 640, 480, 3), false, 0},  // runs only when taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + (c.ahead ? ", ahead" : ", when taken"));
    CancelToken cancel;
    // No progress callback; `ahead` chooses whether the read starts now or only on take().
    StartedRead read(c.file, nullptr, cancel, c.ahead);
    EXPECT_EQ(read.declared_bytes(), c.bytes);
    read.take();
  }
}

TEST_F(Pipeline, AConversionOpensEachPhotoOnceWhetherOrNotItWasAssessed) {
  const fs::path big = jpeg("big.jpg", 640, 480, 1);
  const fs::path small = png("small.png", 64, 48, 2);
  // Every mix of previewed and not previewed with one or two files in flight must open each photo
  // once.
  for (const bool previewed : {false, true}) {
    for (const int in_flight : {1, 2}) {
      SCOPED_TRACE(std::string(previewed ? "previewed, " : "not previewed, ") + std::to_string(in_flight) +
                   " in flight");
      Engine engine(in_flight);
      CancelToken cancel;
      if (previewed) {
        engine.preview(big, Adjustments{1.0}, cancel);
        engine.preview(small, Adjustments{1.0}, cancel);
      }
      std::map<fs::path, int> opens;
      opens[small] = opens_during(small, [&] {
        // The watch on small is set before the watch on big, so both watch the whole conversion;
        // previews ran before either watch and aren't counted.
        opens[big] = opens_during(big, [&] { engine.convert({big, small}, source(), Adjustments{1.0}, cancel); });
      });
      EXPECT_EQ(opens[big], 1);
      EXPECT_EQ(opens[small], 1);
    }
  }
}

TEST_F(Pipeline, AFileConvertedUnassessedIsPreviewedWithTheAssessmentItWasSavedWith) {
  // A JPEG big enough for the preview's reduced decode (both sides at least four
  // times the preview's edge), and a RAW photo.
  const fs::path photo = jpeg("big.jpg", 2900, 2900, 3);
  const fs::path raw = dng("a.dng");
  Engine engine;
  CancelToken cancel;
  const BatchReport report = engine.convert({photo, raw}, source(), Adjustments{1.0}, cancel);
  // Two done entries and two cache entries show the conversion stored an assessment for each photo
  // it read.
  ASSERT_EQ(count_files(report, FileStatus::Done), 2u);
  ASSERT_EQ(engine.cache().size(), 2u);

  for (const auto& [file, entry] : {std::pair{photo, report.files[0]}, std::pair{raw, report.files[1]}}) {
    SCOPED_TRACE(file.filename().string());
    std::vector<std::string> messages;
    const PreviewResult preview =
        engine.preview(file, Adjustments{1.0}, cancel, [&](double, const std::string& m) { messages.push_back(m); });
    EXPECT_EQ(messages, std::vector<std::string>{"Using cached assessment"});
    EXPECT_EQ(preview.analysis->profile, *entry.profile);
  }

  // The photo's assessment is the one its full-resolution pixels give: the
  // thumbnail of the whole photo, estimated; the RAW photo's is what a fresh
  // assessment finds, since both develop it in full.
  const Image8 frame = thumbnail(load_photo(photo).photo);
  const AnalysisPtr cached = engine.analyze(photo, cancel);
  EXPECT_EQ(cached->preview, frame);
  EXPECT_EQ(cached->profile, estimate_both({frame}));
  // A new engine has an empty cache, so analyze must assess the RAW photo afresh.
  Engine fresh;
  EXPECT_EQ(fresh.analyze(raw, cancel)->profile, *report.files[1].profile);
}

}  // namespace
}  // namespace fathomly
