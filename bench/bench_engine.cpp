// The engine's own costs against what it cannot avoid, each measured beside
// its floor in the same run:
//  - encode_video of a 5 s 1280 x 720 clip with audio against the identical
//    ffmpeg command run alone (curve and lattice), interleaved: at most 1.05 x;
//  - a cold preview of a 24 MP JPEG against its full libjpeg-turbo decode:
//    at most 1.0 x; a warm (cached) preview under 50 ms with the lattice and
//    under 10 ms with the curve;
//  - a batch of 20 photos against the sum of their single exports: at most 1.1 x.
// The machine may be shared, so CPU seconds are reported beside wall seconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/child_timing.h"
#include "bench/floor_jpeg.h"
#include "color/cube_file.h"
#include "color/curve.h"
#include "color/lattice.h"
#include "engine/engine.h"
#include "engine/photo_export.h"
#include "engine/video_export.h"
#include "media/jpeg_writer.h"
#include "media/video.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace fathomly;
using namespace fathomly::bench;

// An underwater-looking picture: smooth blue-green gradients with fine noise,
// so that the JPEG decodes like a photo rather than like a flat card.
Image8 scene(int width, int height, unsigned seed, bool green) {
  Image8 image(width, height);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    const double v = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const int r = static_cast<int>(20 + 60 * u * (1 - v)) + noise(random);
      const int g = static_cast<int>((green ? 110 : 80) + 70 * v + 30 * u) + noise(random);
      const int b = static_cast<int>((green ? 80 : 120) + 60 * (1 - v)) + noise(random);
      row[x * 3] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
      row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
      row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    }
  }
  return image;
}

// Media made once per run in a temporary folder.
class Fixture {
 public:
  Fixture() {
    fs::create_directories(dir_ / "batch");
    std::fprintf(stderr, "Making a 24 MP JPEG, 20 photos of 3 MP and a 5 s 1280x720 clip...\n");
    write_jpeg(big_jpeg(), scene(6000, 4000, 1, true));
    write_jpeg(small_green(), scene(1200, 800, 2, true));
    write_jpeg(small_blue(), scene(1200, 800, 3, false));
    for (int i = 0; i < 20; ++i) {
      const fs::path p = dir_ / "batch" / ("IMG_" + std::to_string(1000 + i) + ".jpg");
      write_jpeg(p, scene(2000, 1500, 10 + i, i % 2 == 0));
      batch_.push_back(p);
    }
    run_quietly({"/usr/bin/env",
                 "ffmpeg",
                 "-hide_banner",
                 "-nostdin",
                 "-loglevel",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "testsrc2=size=1280x720:rate=30",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:sample_rate=48000",
                 "-t",
                 "5",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "veryfast",
                 "-crf",
                 "20",
                 "-g",
                 "30",
                 "-c:a",
                 "aac",
                 (dir_ / "clip.mp4").string()});
  }
  fs::path big_jpeg() const { return dir_ / "big.jpg"; }
  fs::path small_green() const { return dir_ / "green.jpg"; }
  fs::path small_blue() const { return dir_ / "blue.jpg"; }
  fs::path clip() const { return dir_ / "clip.mp4"; }
  const std::vector<fs::path>& batch() const { return batch_; }
  fs::path scratch(const std::string& name) const {
    const fs::path p = dir_ / "out" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  fathomly::testing::TempDir dir_;
  std::vector<fs::path> batch_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// ------------------------------------------------------------ video

// The identical command, run alone: the same cube file, arguments, working
// folder, progress pipe (drained) and log.
void ffmpeg_alone(const fs::path& source, const Analysis& analysis, double strength, const fs::path& work) {
  const std::string filter = write_correction_cube(work, plan(analysis.profile, Adjustments{strength, 0.0, 0.0}));
  {
    OpenedVideo opened = open_video_for_encoding(source);
    const VideoInput input{platform::shared_input_name(fs::absolute(source)), opened.demuxer};
    platform::ChildProcess::Setup setup{
        ffmpeg_command(ffmpeg_executable(), input, filter, work / "output.mp4"), work, true, work / "ffmpeg.log", {}};
    setup.shared_file = opened.file->stream();
    platform::ChildProcess ffmpeg(setup);
    const auto out = ffmpeg.take_stdout();
    char buffer[4096];
    for (;;) {
      const auto got = out->read(buffer, sizeof buffer, std::chrono::milliseconds(100));
      if (got && *got == 0) break;
    }
    if (ffmpeg.wait() != 0) throw std::runtime_error("ffmpeg failed");
  }
  fs::remove_all(work);
}

void BM_EncodeVideoVsFfmpegAlone(benchmark::State& state) {
  const bool lattice = state.range(0) == 1;
  Engine engine;
  CancelToken cancel;
  Analysis analysis = *engine.analyze(fixture().clip(), cancel);
  analysis.profile.green_cast = lattice ? 0.4 : 0.0;  // decides curve or lattice
  analysis.profile.recovery_capacity = 0.0;
  Timing ours, alone;
  int n = 0;
  for (auto _ : state) {
    const fs::path out = fixture().scratch("video");
    // Alternate which goes first, so that neither always meets a warm cache.
    const auto run_ours = [&] {
      ours = ours + timed([&] {
               encode_video(fixture().clip(), out / "clip.mp4", analysis, plan(analysis.profile, Adjustments{}), cancel,
                            {});
             });
    };
    const auto run_alone = [&] {
      fs::create_directories(out / "alone");
      alone = alone + timed([&] { ffmpeg_alone(fixture().clip(), analysis, 1.0, out / "alone"); });
    };
    if (n++ % 2 == 0) {
      run_alone();
      run_ours();
    } else {
      run_ours();
      run_alone();
    }
    state.SetIterationTime(ours.wall / n);  // reported per iteration below anyway
  }
  state.counters["encode_s"] = ours.wall / n;
  state.counters["ffmpeg_s"] = alone.wall / n;
  state.counters["ratio"] = ours.wall / alone.wall;
  state.counters["cpu_ratio"] = ours.cpu / alone.cpu;
  state.counters["floor"] = 1.05;
  state.SetLabel(lattice ? "lattice (lut3d)" : "curve (lut1d)");
}

// ------------------------------------------------------------ preview

void BM_PreviewColdVsFullDecode(benchmark::State& state) {
  CancelToken cancel;
  Timing preview, decode;
  int n = 0;
  for (auto _ : state) {
    decode = decode + timed([&] { benchmark::DoNotOptimize(bench::floor_decode_jpeg(fixture().big_jpeg())); });
    preview = preview + timed([&] {
                Engine engine;  // empty cache: a cold preview
                benchmark::DoNotOptimize(engine.preview(fixture().big_jpeg(), Adjustments{}, cancel));
              });
    ++n;
  }
  state.counters["preview_s"] = preview.wall / n;
  state.counters["decode_s"] = decode.wall / n;
  state.counters["ratio"] = preview.wall / decode.wall;
  state.counters["cpu_ratio"] = preview.cpu / decode.cpu;
  state.counters["floor"] = 1.0;
}

void BM_PreviewWarm(benchmark::State& state) {
  const bool lattice = state.range(0) == 1;
  CancelToken cancel;
  Engine engine;
  const fs::path photo = lattice ? fixture().small_green() : fixture().small_blue();
  // The lattice comes from the recovery slider when the profile has red to
  // recover, or from a green cast; otherwise the curve alone is used.
  const AnalysisPtr analysis = engine.analyze(photo, cancel);
  const double recovery = lattice ? 1.0 : 0.0;
  const Adjustments adjustments{1.0, recovery, 0.0};
  const bool uses_lattice = plan(analysis->profile, adjustments).uses_lattice();
  if (uses_lattice != lattice) {
    state.SkipWithError("The fixture photo does not select the intended correction.");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(engine.preview(photo, adjustments, cancel));
  state.counters["floor_ms"] = lattice ? 50 : 10;
  state.SetLabel(lattice ? "lattice" : "curve");
}

// ------------------------------------------------------------ batch

// The batch against the same 20 photos converted one at a time (a one-file
// batch each, assessment included), interleaved; the bare save_photo calls
// (assessment done beforehand, untimed) are reported beside them.
void BM_BatchOfTwentyVsSingleExports(benchmark::State& state) {
  CancelToken cancel;
  const fs::path source = fixture().dir() / "batch";
  std::vector<Profile> profiles;
  {
    Engine engine;
    for (const auto& p : fixture().batch()) profiles.push_back(engine.analyze(p, cancel)->profile);
  }
  Timing batch, singles, bare;
  int n = 0;
  for (auto _ : state) {
    const auto run_batch = [&] {
      batch = batch + timed([&] {
                Engine engine;  // a cold cache: the batch assesses every photo itself
                engine.convert(fixture().batch(), source, Adjustments{}, cancel, {});
              });
      fs::remove_all(source / "Corrected");
    };
    const auto run_singles = [&] {
      singles = singles + timed([&] {
                  for (const auto& photo : fixture().batch()) {
                    Engine engine;
                    engine.convert({photo}, source, Adjustments{}, cancel, {});
                  }
                });
      fs::remove_all(source / "Corrected");
    };
    if (n++ % 2 == 0) {
      run_batch();
      run_singles();
    } else {
      run_singles();
      run_batch();
    }
    const fs::path out = fixture().scratch("bare");
    bare = bare + timed([&] {
             for (std::size_t i = 0; i < profiles.size(); ++i)
               save_photo(fixture().batch()[i], out / (fixture().batch()[i].filename().string() + ".jpg"),
                          plan(profiles[i], Adjustments{}), cancel, {});
           });
  }
  state.counters["batch_s"] = batch.wall / n;
  state.counters["singles_s"] = singles.wall / n;
  state.counters["ratio"] = batch.wall / singles.wall;
  state.counters["cpu_ratio"] = batch.cpu / singles.cpu;
  state.counters["floor"] = 1.1;
  state.counters["save_photo_s"] = bare.wall / n;
  state.counters["vs_save_photo"] = batch.wall / bare.wall;
}

}  // namespace

BENCHMARK(BM_EncodeVideoVsFfmpegAlone)->Arg(0)->Arg(1)->Iterations(4)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PreviewColdVsFullDecode)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchOfTwentyVsSingleExports)->Iterations(3)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
