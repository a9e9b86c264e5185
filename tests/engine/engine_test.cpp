/*
 * Exercises Engine's assessment cache and its preview through analyze and preview calls on
 * generated photos, a RAW sample and a clip. A cache hit returns the very same AnalysisPtr, and
 * engine.cache() exposes entries from least to most recently used, each keyed by a tuple of
 * canonical path, write time and file size. A Recorder's progress callback keeps every (fraction,
 * text) report, so tests can assert the exact messages of a hit, a fresh assessment or a RAW
 * development. Cancellation goes through a CancelToken set either beforehand or from inside a
 * progress callback.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <random>

#include "color/estimate.h"
#include "color/lattice.h"
#include "color/water_estimate.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "media/video.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// One progress report; the defaulted equality lets whole message lists, fractions included, be
// compared with EXPECT_EQ.
struct Message {
  double fraction;
  std::string text;
  bool operator==(const Message&) const = default;
};

class Recorder {
 public:
  // The returned callback captures this, so the Recorder must outlive every call given it; reports
  // are appended in arrival order.
  Progress progress() {
    return [this](double f, const std::string& m) { messages.push_back({f, m}); };
  }
  std::vector<Message> messages;
};

// A small photo of varied colors; `seed` makes each file different.
using testing::varied_pixels;

// Returns the same path so calls can sit in initializers; different seeds give different content
// at the same size.
fs::path write_photo(const fs::path& path, unsigned seed = 1, int width = 40, int height = 30) {
  write_png(path, varied_pixels(width, height, seed));
  return path;
}

// Canonical form, with symlinks resolved, is what the path element of a cache key must equal.
std::string resolved(const fs::path& p) { return fs::canonical(p).string(); }

// Path element of each key in the cache's own order, front first, which the LRU test reads as
// least to most recent.
std::vector<std::string> cached_paths(const Engine& engine) {
  std::vector<std::string> out;
  for (const auto& entry : engine.cache()) out.push_back(std::get<0>(entry.first));
  return out;
}

TEST(AssessmentCache, ASecondAssessmentOfAnUnchangedFileIsAHitWithOneMessage) {
  TempDir dir;
  const fs::path photo = write_photo(dir / "a.png");
  Engine engine;
  CancelToken cancel;
  Recorder first, second;
  const AnalysisPtr a = engine.analyze(photo, cancel, first.progress());
  EXPECT_EQ(first.messages, (std::vector<Message>{{1.0, "Assessment ready"}}));  // photo loading reports nothing
  const AnalysisPtr b = engine.analyze(photo, cancel, second.progress());
  // Same pointer: the hit hands back the stored Analysis, not a new one.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(second.messages, (std::vector<Message>{{1.0, "Using cached assessment"}}));
  ASSERT_EQ(engine.cache().size(), 1u);
  // Element 0 is the canonical path and element 2 the byte size; element 1 is the write time.
  const auto& key = engine.cache().front().first;
  EXPECT_EQ(std::get<0>(key), resolved(photo));
  EXPECT_EQ(std::get<2>(key), fs::file_size(photo));
  EXPECT_FALSE(a->video.has_value());
  EXPECT_EQ(a->preview.width, 40);
  EXPECT_EQ(a->preview.height, 30);
}

TEST(AssessmentCache, ATouchedFileIsAssessedAfreshAndTheOldEntryStays) {
  TempDir dir;
  const fs::path photo = write_photo(dir / "a.png");
  Engine engine;
  CancelToken cancel;
  const AnalysisPtr a = engine.analyze(photo, cancel);
  // Moves only the write time, by 1500 ns, so path and size still match and only the time part of
  // the key differs.
  fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::nanoseconds(1500));
  Recorder again;
  const AnalysisPtr b = engine.analyze(photo, cancel, again.progress());
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(again.messages.back().text, "Assessment ready");
  ASSERT_EQ(engine.cache().size(), 2u);
  // The newer entry sits at the back with a time element exactly 1500 larger, so that element
  // counts nanoseconds.
  EXPECT_EQ(std::get<1>(engine.cache().back().first) - std::get<1>(engine.cache().front().first), 1500);

  // A new size misses as well.
  write_photo(photo.string() + ".tmp.png", 1, 41, 30);
  // Replacing the file with a 41 x 30 image changes its size, giving a third key while both old
  // entries remain.
  fs::rename(photo.string() + ".tmp.png", photo);
  engine.analyze(photo, cancel);
  EXPECT_EQ(engine.cache().size(), 3u);
}

TEST(AssessmentCache, HoldsSixteenAndEvictsTheLeastRecentlyUsed) {
  TempDir dir;
  std::vector<fs::path> photos;
  // Seventeen small files, A to Q, each seeded by its own letter.
  for (char c = 'A'; c <= 'Q'; ++c) photos.push_back(write_photo(dir / (std::string(1, c) + ".png"), c, 8, 6));
  Engine engine;
  CancelToken cancel;
  for (int i = 0; i < 16; ++i) engine.analyze(photos[i], cancel);  // A to P
  EXPECT_EQ(engine.cache().size(), 16u);
  Recorder hit;
  // A hit moves A to the back, leaving B as the least recent.
  engine.analyze(photos[0], cancel, hit.progress());  // A becomes the most recent
  EXPECT_EQ(hit.messages.back().text, "Using cached assessment");
  engine.analyze(photos[16], cancel);  // Q evicts B

  // After Q evicts B the order is C to P, then A, then Q.
  std::vector<std::string> expected;
  for (int i = 2; i < 16; ++i) expected.push_back(resolved(photos[i]));
  expected.push_back(resolved(photos[0]));
  expected.push_back(resolved(photos[16]));
  EXPECT_EQ(cached_paths(engine), expected);

  Recorder miss;
  // B was evicted, so it is assessed afresh and the cache stays at its cap of 16.
  engine.analyze(photos[1], cancel, miss.progress());
  EXPECT_EQ(miss.messages.back().text, "Assessment ready");
  EXPECT_EQ(engine.cache().size(), 16u);
}

TEST(AssessmentCache, ACancelledAssessmentLeavesTheCacheAsItWas) {
  TempDir dir;
  const fs::path photo = write_photo(dir / "a.png");
  const fs::path raw = dir / "b.dng";
  create_sample_dng(raw);
  Engine engine;
  CancelToken cancel;
  engine.analyze(photo, cancel);
  const auto before = cached_paths(engine);

  // Cancelled during the RAW development, at its first report.
  CancelToken during;
  Recorder seen;
  // Sets the token inside the first report, so the engine sees the cancel at its next check,
  // mid-development.
  Progress cancel_on_report = [&](double f, const std::string& m) {
    seen.messages.push_back({f, m});
    during.set();
  };
  EXPECT_THROW(engine.analyze(raw, during, cancel_on_report), Cancelled);
  EXPECT_FALSE(seen.messages.empty());
  // The interrupted RAW assessment is not stored and the earlier photo entry is untouched.
  EXPECT_EQ(cached_paths(engine), before);

  // A token set beforehand stops even a hit.
  CancelToken set;
  set.set();
  EXPECT_THROW(engine.analyze(photo, set), Cancelled);
  EXPECT_THROW(engine.analyze(raw, set), Cancelled);
  EXPECT_EQ(cached_paths(engine), before);

  // The next request assesses the file afresh.
  Recorder fresh;
  const AnalysisPtr developed = engine.analyze(raw, cancel, fresh.progress());
  // A RAW file reports reading, developing and developed before the final message; a PNG reports
  // only the last.
  const std::vector<std::string> raw_messages = {"Reading RAW photo", "Developing RAW photo", "RAW photo developed",
                                                 "Assessment ready"};
  std::vector<std::string> texts;
  for (const auto& m : fresh.messages) texts.push_back(m.text);
  EXPECT_EQ(texts, raw_messages);
  EXPECT_EQ(engine.cache().size(), 2u);
  EXPECT_FALSE(developed->video.has_value());
  // The developed preview's longer side is at most 720.
  EXPECT_LE(std::max(developed->preview.width, developed->preview.height), 720);
}

TEST(AssessmentCache, AFailedAssessmentStoresNothing) {
  TempDir dir;
  testing::write_file(dir / "broken.png", "not a png");
  Engine engine;
  CancelToken cancel;
  // A file that is not a PNG and one that does not exist: both throw and neither leaves an entry.
  EXPECT_ANY_THROW(engine.analyze(dir / "broken.png", cancel));
  EXPECT_ANY_THROW(engine.analyze(dir / "missing.png", cancel));
  EXPECT_TRUE(engine.cache().empty());
}

TEST(Preview, ReturnsThePathAsGivenAndTheCorrectedFrame) {
  TempDir dir;
  const fs::path photo = write_photo(dir / "real.png");
  fs::create_symlink(photo, dir / "link.png");
  Engine engine;
  CancelToken cancel;
  // Given a symlink, the key holds the resolved target while the result keeps the name as given.
  const PreviewResult result = engine.preview(dir / "link.png", Adjustments{1.2, 0.4, -0.3}, cancel, {});
  EXPECT_EQ(result.path, dir / "link.png");
  EXPECT_EQ(std::get<0>(engine.cache().back().first), resolved(photo));
  // after must equal the correction planned from the cached profile and applied to the cached
  // preview frame.
  EXPECT_EQ(result.after,
            apply_correction(result.analysis->preview, plan(result.analysis->profile, Adjustments{1.2, 0.4, -0.3})));

  // Both names lead to the same file: one entry.
  Recorder hit;
  EXPECT_EQ(engine.analyze(photo, cancel, hit.progress()).get(), result.analysis.get());
  EXPECT_EQ(hit.messages, (std::vector<Message>{{1.0, "Using cached assessment"}}));
}

TEST(Preview, ATokenSetDuringTheCorrectionStillReturnsTheRecordAndKeepsTheAssessment) {
  TempDir dir;
  const fs::path photo = write_photo(dir / "a.png");
  Engine engine;
  CancelToken cancel;
  // "Assessment ready" comes after the last check point.
  Progress cancel_at_end = [&](double, const std::string&) { cancel.set(); };
  // A token set after the last check does not undo the work: a non-empty frame is returned and the
  // assessment stays cached.
  const PreviewResult result = engine.preview(photo, Adjustments{1.0}, cancel, cancel_at_end);
  EXPECT_FALSE(result.after.empty());
  EXPECT_EQ(engine.cache().size(), 1u);
}

// Photos with transparency: only the visible part is estimated.
class TransparentPhoto : public ::testing::Test {
 protected:
  TempDir dir;
  Engine engine;
  CancelToken cancel;

  // 40 x 30 RGBA: varied colors; alpha from `alpha_at`.
  template <class F>
  fs::path write_rgba(const std::string& name, F alpha_at) {
    // RGB from seed 7 fills the first three channels; alpha comes per pixel from alpha_at(x, y).
    const Image8 rgb = varied_pixels(40, 30, 7);
    Image8 rgba(40, 30, 4);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        for (int c = 0; c < 3; ++c) rgba.at(y, x, c) = rgb.at(y, x, c);
        rgba.at(y, x, 3) = alpha_at(x, y);
      }
    write_png(dir / name, rgba);
    return dir / name;
  }

  // Gathers the listed (x, y) pixels, in list order, into an image one pixel wide with one row per
  // pixel.
  static Image8 column_of(const Image8& frame, const std::vector<std::pair<int, int>>& pixels) {
    Image8 sample(1, static_cast<int>(pixels.size()));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      for (int c = 0; c < 3; ++c) sample.data[i * 3 + c] = frame.at(pixels[i].second, pixels[i].first, c);
    return sample;
  }
};

TEST_F(TransparentPhoto, OnlyPixelsAbove128AreSampledInRowOrder) {
  // Visible (255 or 129) in a block; exactly 128 counts as hidden.
  const fs::path photo = write_rgba("block.png", [](int x, int y) -> std::uint8_t {
    // A 10 x 7 block at x 10 to 19, y 5 to 11; its left column uses 129, just above the threshold.
    if (x >= 10 && x < 20 && y >= 5 && y < 12) return x == 10 ? 129 : 255;
    // Columns 30 and up are exactly 128 and must be left out, like the zero alpha elsewhere.
    return x >= 30 ? 128 : 0;
  });
  const AnalysisPtr a = engine.analyze(photo, cancel);
  EXPECT_EQ(a->preview.width, 40);  // the preview is the whole frame
  std::vector<std::pair<int, int>> visible;
  for (int y = 5; y < 12; ++y)
    for (int x = 10; x < 20; ++x) visible.push_back({x, y});
  // The profile must match an estimate over only the 70 visible pixels, taken row by row.
  EXPECT_EQ(a->profile, estimate_both({column_of(a->preview, visible)}));
  // The whole frame gives a different profile, so the match above cannot pass by chance.
  EXPECT_NE(a->profile, estimate_both({a->preview}));
}

TEST_F(TransparentPhoto, NothingVisibleMeansTheWholeFrame) {
  // No alpha exceeds 128, so nothing is visible and the estimate falls back to the whole preview.
  const fs::path photo = write_rgba("clear.png", [](int x, int) -> std::uint8_t { return x < 5 ? 128 : 0; });
  const AnalysisPtr a = engine.analyze(photo, cancel);
  EXPECT_EQ(a->profile, estimate_both({a->preview}));
}

TEST_F(TransparentPhoto, ALargePhotoHasItsAlphaResizedToTheFrame) {
  // 1500 x 40: the frame is 720 wide; the left third is visible and green.
  Image8 rgba(1500, 40, 4);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 1500; ++x) {
      const bool left = x < 500;
      rgba.at(y, x, 0) = left ? static_cast<std::uint8_t>(20 + (x * 7 + y * 3) % 60) : 200;
      rgba.at(y, x, 1) = left ? static_cast<std::uint8_t>(120 + (x * 5) % 100) : 30;
      rgba.at(y, x, 2) = left ? static_cast<std::uint8_t>(80 + (y * 11) % 90) : 40;
      rgba.at(y, x, 3) = left ? 255 : 0;
    }
  write_png(dir / "wide.png", rgba);
  const AnalysisPtr a = engine.analyze(dir / "wide.png", cancel);
  // 1500 columns are scaled to 720, so the 500 visible ones become 240.
  EXPECT_EQ(a->preview.width, 720);
  EXPECT_NE(a->profile, estimate_both({a->preview}));
  // The visible part alone: its left 240 columns, give or take the soft edge.
  const Image8& f = a->preview;
  // 238 rather than 240 leaves out the columns the resize blurs at the alpha edge.
  Image8 left(238, f.height);
  for (int y = 0; y < f.height; ++y) std::copy_n(f.row(y), 238 * 3, left.row(y));
  EXPECT_EQ(a->profile.cast, estimate({left}).cast);
}

TEST_F(TransparentPhoto, TheThresholdHoldsAfterResizing) {
  // Uniform alpha stays uniform through the bicubic resize: 128 hides every
  // pixel (the whole frame is used), 129 shows every pixel (an N x 1 sample).
  for (const std::uint8_t level : {std::uint8_t{128}, std::uint8_t{129}}) {
    Image8 rgba(1500, 40, 4);
    const Image8 rgb = varied_pixels(1500, 40, 3);
    for (std::size_t i = 0; i < rgba.pixel_count(); ++i) {
      std::copy_n(rgb.data.data() + i * 3, 3, rgba.data.data() + i * 4);
      rgba.data[i * 4 + 3] = level;
    }
    const fs::path path = dir / ("uniform" + std::to_string(level) + ".png");
    write_png(path, rgba);
    const AnalysisPtr a = engine.analyze(path, cancel);
    // The same pixels laid out as one column in row order: the sample expected when 129 shows
    // every pixel.
    Image8 column(1, static_cast<int>(a->preview.pixel_count()));
    column.data = a->preview.data;
    EXPECT_EQ(a->profile, estimate_both({level == 128 ? a->preview : column})) << int(level);
  }
}

TEST(VideoAssessment, ThePreviewIsTheMiddleSampledFrame) {
  TempDir dir;
  const fs::path clip = dir / "clip.mkv";
  // 13 s: five sample times.
  testing::make_clip(clip, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=2", "-t", "13", "-c:v", "ffv1"});
  Engine engine;
  CancelToken cancel;
  Recorder recorder;
  const AnalysisPtr a = engine.analyze(clip, cancel, recorder.progress());
  ASSERT_TRUE(a->video.has_value());
  const VideoInfo info = inspect_video(clip);
  EXPECT_EQ(*a->video, info);
  // Sampling again with the same info must reproduce the engine's five frames.
  const auto frames = sample_video(clip, info, cancel);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(a->preview, frames[2]);
  EXPECT_EQ(a->profile, estimate_both(frames));
  EXPECT_EQ(recorder.messages.front().text, "Assessing sampled frames");
  EXPECT_EQ(recorder.messages.back(), (Message{1.0, "Assessment ready"}));
}

}  // namespace
}  // namespace fathomly
