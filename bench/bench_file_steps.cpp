// The fixed cost of one photo's conversion, step by step, for a 3 MP JPEG (the
// size where that cost weighs most against decoding and encoding): the full
// read, the preview frame, each model's estimate, the correction's table or
// lattice, correcting the pixels, the encode, and the report written after
// every file. Compare each step with the floor's decode plus the encode. CPU
// times are the whole process's, helper threads included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "bench/floor_jpeg.h"
#include "color/estimate.h"
#include "color/lattice.h"
#include "color/water_estimate.h"
#include "engine/assessment.h"
#include "engine/batch_report.h"
#include "engine/report.h"
#include "media/jpeg_writer.h"
#include "media/photo.h"
#include "media/thumbnail.h"
#include "tests/support/images.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("fathomly-steps-bench-" + std::to_string(::getpid()));
  fs::path jpeg = dir / "IMG_2000.jpg";
  LoadedPhoto loaded;
  Image8 frame;
  Profile profile;
  Fixture() {
    fs::create_directories(dir);
    write_jpeg(jpeg, fixtures::underwater_scene(2000, 1500, 1));
    loaded = load_photo(jpeg);
    frame = thumbnail(loaded.photo);
    profile = estimate_both({frame});
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const Adjustments kDefault{1.0, 0.0, 0.0};

// The floor's decode: libjpeg-turbo straight from the file into one buffer.
void BM_FloorDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bench::floor_decode_jpeg(fixture().jpeg));
}

void BM_Read(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_photo(fixture().jpeg));
}

void BM_PreviewFrame(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(thumbnail(fixture().loaded.photo));
}

// The same for a 24 MP photo, where the reduction's filters are widest.
void BM_PreviewFrame24(benchmark::State& state) {
  static const Image8 photo = fixtures::underwater_scene(6000, 4000, 2);
  for (auto _ : state) benchmark::DoNotOptimize(thumbnail(photo));
}

void BM_EstimateStandard(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(estimate({fixture().frame}));
}

void BM_EstimatePhysical(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(estimate_water_model({fixture().frame}, 0.0));
}

void BM_Assessment(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(assess_photo(fixture().loaded));
}

void BM_Lattice(benchmark::State& state) {
  state.counters["needed"] = plan(fixture().profile, kDefault).uses_lattice();
  for (auto _ : state) benchmark::DoNotOptimize(make_recovery_cube(plan(fixture().profile, kDefault)));
}

void BM_CorrectOneThread(benchmark::State& state) {
  const Image8& photo = fixture().loaded.photo;
  const Lattice cube = make_recovery_cube(plan(fixture().profile, kDefault));
  std::vector<std::uint8_t> out(photo.data.size());
  for (auto _ : state) apply_cube(photo.data.data(), out.data(), photo.pixel_count(), cube, 1);
}

void BM_Encode(benchmark::State& state) {
  const fs::path out = fixture().dir / "out.jpg";
  for (auto _ : state) {
    write_jpeg(out, fixture().loaded.photo, {}, fixture().loaded.metadata.icc_profile, 95);
    fs::remove(out);
  }
}

void BM_Report(benchmark::State& state) {
  BatchReport report;
  report.started = BatchReport::Clock::now();
  report.adjustments = kDefault;
  report.source = fixture().dir;
  report.output = fixture().dir;
  for (int i = 0; i < state.range(0); ++i) {
    FileOutcome file;
    file.source = fixture().jpeg;
    file.status = FileStatus::Done;
    file.profile = fixture().profile;
    file.output = fixture().jpeg;
    report.files.push_back(file);
  }
  for (auto _ : state) write_report(report);
}

BENCHMARK(BM_FloorDecode)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewFrame24)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateStandard)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimatePhysical)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assessment)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lattice)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrectOneThread)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Report)->Arg(8)->Arg(300)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fathomly

BENCHMARK_MAIN();
