// The compare window and the header check, on the sizes a diver meets:
// - time to show a 24-megapixel JPEG at 100 %: the full-size read, the
//   correction, the display levels and the first paint of a 1000 x 700 view,
//   against its floor measured in the same run, interleaved: libjpeg-turbo's
//   decode alone plus the correction of the decoded pixels (goal: at most
//   1.0 x the floor);
// - the header check of a listing of 1,000 files (JPEG, PNG, MP4, DNG, empty
//   and fake files): goal a few seconds.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/compare_view.h"
#include "bench/floor_jpeg.h"
#include "color/lattice.h"
#include "engine/compare_images.h"
#include "engine/engine.h"
#include "engine/header_check.h"
#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "tests/support/images.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace fathomly;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A display image sharing an 8-bit picture's samples, as the window makes it.
QImage shared(const std::shared_ptr<const Image8>& image) {
  auto* keep = new std::shared_ptr<const Image8>(image);
  return QImage(
      image->data.data(), image->width, image->height, static_cast<qsizetype>(image->row_size()), QImage::Format_RGB888,
      [](void* kept) { delete static_cast<std::shared_ptr<const Image8>*>(kept); }, keep);
}

void BM_CompareTimeToShow24MpJpegAt100Percent(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path file = dir / "reef.jpg";
  write_jpeg(file, fixtures::underwater_scene(6000, 4000, 21));
  Engine engine;
  CancelToken cancel;
  const AnalysisPtr analysis = engine.analyze(file, cancel);
  const Adjustments adjustments{};
  QImage view(1000, 700, QImage::Format_RGB32);
  double show = 0, floor = 0;
  for (auto _ : state) {
    // The floor: the decode alone, then the correction of its pixels.
    auto start = Clock::now();
    bench::FloorPixels pixels = bench::floor_decode_jpeg(file);
    Image8 decoded(static_cast<int>(pixels.width), static_cast<int>(pixels.height), 3, Image8::Unset{});
    std::copy(pixels.rgb.begin(), pixels.rgb.end(), decoded.data.begin());
    pixels = {};
    benchmark::DoNotOptimize(apply_correction(decoded, plan(analysis->profile, adjustments)).data.data());
    floor += seconds_since(start);
    decoded = Image8();

    // The window: read, correct, levels of both pictures, first paint at 100 %.
    start = Clock::now();
    auto source = std::make_shared<const FullSizeSource>(read_full_size(file, *analysis, cancel));
    auto corrected =
        std::make_shared<const Image8>(correct_full_size(*source, plan(analysis->profile, adjustments), cancel));
    const CompareView::Levels original = CompareView::make_levels(shared({source, &source->original}));
    const CompareView::Levels after = CompareView::make_levels(shared(corrected));
    {
      QPainter painter(&view);
      const QRect middle(2500, 1650, 500, 700);
      painter.drawImage(QRect(0, 0, 500, 700), original.front(), middle);
      painter.drawImage(QRect(500, 0, 500, 700), after.front(), middle.translated(500, 0));
    }
    show += seconds_since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["show_s"] = show / n;
  state.counters["floor_s"] = floor / n;
  state.counters["ratio"] = show / floor;
}
BENCHMARK(BM_CompareTimeToShow24MpJpegAt100Percent)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HeaderCheckOf1000Files(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path jpeg = dir / "model.jpg";
  write_jpeg(jpeg, fixtures::underwater_scene(2000, 1500, 3));
  const fs::path png = dir / "model.png";
  write_png(png, fixtures::underwater_scene(800, 600, 4));
  const fs::path clip = dir / "model.mp4";
  testing::make_clip(clip, {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-t", "2", "-pix_fmt", "yuv420p"});
  const fs::path dng = dir / "model.dng";
  create_sample_dng(dng);
  std::vector<fs::path> files;
  auto add = [&](const fs::path& model, int count, const std::string& suffix) {
    for (int i = 0; i < count; ++i) {
      files.push_back(dir / ("file" + std::to_string(files.size()) + suffix));
      fs::copy_file(model, files.back());
    }
  };
  add(jpeg, 760, ".jpg");
  add(png, 100, ".png");
  add(clip, 80, ".mp4");
  add(dng, 40, ".dng");
  for (int i = 0; i < 10; ++i) testing::write_file(dir / ("empty" + std::to_string(i) + ".jpg"), "");
  for (int i = 0; i < 10; ++i) testing::write_file(dir / ("fake" + std::to_string(i) + ".jpg"), "no JPEG");
  for (int i = 0; i < 10; ++i) files.push_back(dir / ("empty" + std::to_string(i) + ".jpg"));
  for (int i = 0; i < 10; ++i) files.push_back(dir / ("fake" + std::to_string(i) + ".jpg"));
  CancelToken cancel;
  std::size_t problems = 0;
  for (auto _ : state) {
    problems = 0;
    check_headers(files, cancel, [&](std::vector<HeaderCheck> checks) {
      for (const HeaderCheck& check : checks) problems += check.problem ? 1 : 0;
    });
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["refused"] = static_cast<double>(problems);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_HeaderCheckOf1000Files)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
