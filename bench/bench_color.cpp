// Speed of the color routines on full-size images, each measured beside its
// floor in the same run: a memcpy of the buffer, or libjpeg-turbo decoding the
// same 24 MP image.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "color/cube_file.h"
#include "color/curve.h"
#include "color/estimate.h"
#include "color/lattice.h"
#include "tests/support/photo_files.h"
#include "tests/support/profiles.h"

namespace fathomly {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like scene: smooth green-blue gradients, soft shapes, fine texture and
// sensor-like noise, so that caches and the JPEG decoder see what they see in a
// camera picture (the 24 MP JPEG comes out at a camera-like size, see jpeg_MB).
template <class T>
Image<T> scene(int width, int height, unsigned seed) {
  Image<T> image(width, height);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  const float scale = static_cast<float>(std::numeric_limits<T>::max()) / 255.0f;
  for (int y = 0; y < height; ++y) {
    const float fy = static_cast<float>(y) / static_cast<float>(height);
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x) / static_cast<float>(width);
      const float shape = 40.0f * std::sin(7.0f * fx + 3.0f * fy) * std::cos(5.0f * fy - 2.0f * fx);
      const float texture = 12.0f *
                            std::sin(0.31f * static_cast<float>(x) + 2.0f * std::sin(0.07f * static_cast<float>(y))) *
                            std::sin(0.23f * static_cast<float>(y) + 0.05f * static_cast<float>(x));
      const float base[3] = {35.0f + 50.0f * fx * fy + 0.5f * shape + 0.5f * texture,
                             90.0f + 80.0f * (1.0f - fy) + shape + texture,
                             80.0f + 70.0f * fx - 0.5f * shape + texture};
      for (int c = 0; c < 3; ++c) {
        const float v = std::clamp(base[c] + noise(rng), 0.0f, 255.0f) * scale;
        image.at(y, x, c) = static_cast<T>(v);
      }
    }
  }
  return image;
}

const Image8& photo8() {
  static const Image8 image = scene<std::uint8_t>(kWidth, kHeight, 1);
  return image;
}

const Image16& photo16() {
  static const Image16 image = scene<std::uint16_t>(kWidth, kHeight, 2);
  return image;
}

// The correction measured: a dive photo's cast with green to take out and red to recover.
Profile underwater_profile() { return fixtures::underwater_profile(0.8, 0.6); }

fixtures::JpegSpec quality_92() {
  fixtures::JpegSpec spec;
  spec.quality = 92;
  return spec;
}

// Encoded once with libjpeg directly; decoding it is the floor.
const std::vector<unsigned char>& photo_jpeg() {
  static const std::vector<unsigned char> bytes = fixtures::jpeg_bytes(photo8(), quality_92());
  return bytes;
}

void decode_jpeg(const std::vector<unsigned char>& bytes, Image8& out) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

// Every benchmark: milliseconds of wall time (the threaded routines use both
// cores) and of process CPU time (all threads), repeated, with the minimum
// reported beside the mean: on a shared machine the minimum is the figure least
// disturbed by other work.
benchmark::internal::Benchmark* setup(benchmark::internal::Benchmark* b, int repetitions = 5) {
  return b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// ---- floors ----------------------------------------------------------------

template <class T>
void BM_Floor_Memcpy(benchmark::State& state) {
  const Image<T>& in = std::is_same_v<T, std::uint8_t> ? reinterpret_cast<const Image<T>&>(photo8())
                                                       : reinterpret_cast<const Image<T>&>(photo16());
  Image<T> out(in.width, in.height);
  for (auto _ : state) {
    std::memcpy(out.data.data(), in.data.data(), in.data.size() * sizeof(T));
    benchmark::DoNotOptimize(out.data.data());
    benchmark::ClobberMemory();
  }
}

void BM_Floor_JpegDecode(benchmark::State& state) {
  const auto& bytes = photo_jpeg();
  Image8 out(kWidth, kHeight);
  for (auto _ : state) {
    decode_jpeg(bytes, out);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.counters["jpeg_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// ---- curves ----------------------------------------------------------------

template <class T>
void BM_ApplyTable(benchmark::State& state) {
  const Image<T>& in = std::is_same_v<T, std::uint8_t> ? reinterpret_cast<const Image<T>&>(photo8())
                                                       : reinterpret_cast<const Image<T>&>(photo16());
  const ChannelTable<T> table = quantize_lut<T>(make_lut(plan(underwater_profile(), Adjustments{1.0, 0.0, 0.2})));
  Image<T> out(in.width, in.height);
  for (auto _ : state) {
    apply_table(in.data.data(), out.data.data(), in.pixel_count(), table);
    benchmark::DoNotOptimize(out.data.data());
    benchmark::ClobberMemory();
  }
}

// ---- lattice ---------------------------------------------------------------

void BM_MakeRecoveryCube(benchmark::State& state, double contrast) {
  for (auto _ : state) {
    Lattice cube = make_recovery_cube(plan(underwater_profile(), Adjustments{1.0, 0.7, contrast}));
    benchmark::DoNotOptimize(cube.values.data());
  }
}

// threads: 0 = one per core, 1 = the single-threaded path.
template <class T>
void BM_ApplyCube(benchmark::State& state, unsigned threads) {
  const Image<T>& in = std::is_same_v<T, std::uint8_t> ? reinterpret_cast<const Image<T>&>(photo8())
                                                       : reinterpret_cast<const Image<T>&>(photo16());
  const Lattice cube = make_recovery_cube(plan(underwater_profile(), Adjustments{1.0, 0.7, 0.0}));
  Image<T> out(in.width, in.height);
  for (auto _ : state) {
    apply_cube(in.data.data(), out.data.data(), in.pixel_count(), cube, threads);
    benchmark::DoNotOptimize(out.data.data());
    benchmark::ClobberMemory();
  }
}

// The scene as a camera's JPEG gives it: decoded from its quality-92 4:2:0 copy.
const Image8& decoded8() {
  static const Image8 image = [] {
    Image8 decoded(kWidth, kHeight);
    decode_jpeg(photo_jpeg(), decoded);
    return decoded;
  }();
  return image;
}

// Pixels of no photo: every sample drawn at random, so that colors seldom repeat.
const Image8& noise8() {
  static const Image8 image = [] {
    Image8 noise(kWidth, kHeight);
    std::mt19937 rng(3);
    for (auto& v : noise.data) v = static_cast<std::uint8_t>(rng() >> 24);
    return noise;
  }();
  return image;
}

// The lattice as the photo exporter applies it (32 rows at a time on the
// calling thread, through one applier), with and without remembering the
// colors met, one after the other in each iteration, taking turns at going
// first. On a shared machine only such pairs compare the two: counters give
// each one's fastest time and the median of the pairs' ratios.
void BM_ApplyCubeBands(benchmark::State& state, const Image8& (*source)()) {
  const Image8& in = source();
  const Lattice cube = make_recovery_cube(plan(underwater_profile(), Adjustments{1.0, 0.7, 0.0}));
  Image8 out(in.width, in.height);
  auto apply_all = [&](bool remember) {
    allow_color_memo(remember);
    const auto start = std::chrono::steady_clock::now();
    const CubeApplier apply(cube, 1);
    for (int y = 0; y < in.height; y += 32) {
      const auto pixels = static_cast<std::size_t>(std::min(32, in.height - y)) * in.width;
      apply(in.row(y), out.row(y), pixels);
    }
    benchmark::DoNotOptimize(out.data.data());
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> remembered, plain, ratios;
  for (auto _ : state) {
    const bool first = remembered.size() % 2 == 0;
    const double a = apply_all(first), b = apply_all(!first);
    remembered.push_back(first ? a : b);
    plain.push_back(first ? b : a);
    ratios.push_back(remembered.back() / plain.back());
  }
  allow_color_memo(true);
  std::sort(ratios.begin(), ratios.end());
  state.counters["remembered_ms"] = *std::min_element(remembered.begin(), remembered.end());
  state.counters["unremembered_ms"] = *std::min_element(plain.begin(), plain.end());
  state.counters["pair_median"] = ratios[ratios.size() / 2];
}

// ---- cube file -------------------------------------------------------------

std::filesystem::path bench_file(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("fathomly-bench-") + name);
}

void BM_WriteRecoveryCube(benchmark::State& state) {
  const Lattice cube = make_recovery_cube(plan(underwater_profile(), Adjustments{1.0, 0.7, 0.2}));
  const auto path = bench_file("recovery.cube");
  for (auto _ : state) write_recovery_cube(path, cube);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
}

// For comparison only: the same file through fprintf("%.8f") per value.
void BM_FprintfRecoveryCube(benchmark::State& state) {
  const Lattice cube = make_recovery_cube(plan(underwater_profile(), Adjustments{1.0, 0.7, 0.2}));
  const auto path = bench_file("fprintf.cube");
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("Cannot open the benchmark file.");
    std::fputs("TITLE \"Fathomly color recovery\"\nLUT_3D_SIZE 65\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n", f);
    for (int b = 0; b < 65; ++b)
      for (int g = 0; g < 65; ++g)
        for (int r = 0; r < 65; ++r)
          std::fprintf(f, "%.8f %.8f %.8f\n", static_cast<double>(cube.at(r, g, b, 0)),
                       static_cast<double>(cube.at(r, g, b, 1)), static_cast<double>(cube.at(r, g, b, 2)));
    std::fclose(f);
  }
  std::filesystem::remove(path);
}

// ---- estimate --------------------------------------------------------------

void BM_Estimate(benchmark::State& state, int count) {
  std::vector<Image8> frames;
  for (int i = 0; i < count; ++i) frames.push_back(scene<std::uint8_t>(720, 540, 10 + i));
  for (auto _ : state) {
    Profile p = estimate(frames);
    benchmark::DoNotOptimize(p);
  }
}

// Collects the minimum of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double wall = -1.0, cpu = -1.0;  // ms; negative when the benchmark did not run
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
        figures_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  Figure operator[](const std::string& name) const {
    const auto it = figures_.find(name);
    return it == figures_.end() ? Figure{} : it->second;
  }

 private:
  std::map<std::string, Figure> figures_;
};

void print_summary(const SummaryReporter& r) {
  std::printf("\nSummary (minimum of the repetitions; wall time, and process CPU time over all threads):\n");
  auto relative = [&](const char* figure, const char* floor, double bound) {
    const auto a = r[figure], b = r[floor];
    if (a.wall < 0 || b.wall < 0) return;
    std::printf("  %-33s wall %7.1f ms = %5.2f x %s (%.1f ms), bound %.1f x: %s; cpu %7.1f ms = %5.2f x (%.1f ms)\n",
                figure, a.wall, a.wall / b.wall, floor, b.wall, bound, a.wall / b.wall <= bound ? "met" : "NOT met",
                a.cpu, a.cpu / b.cpu, b.cpu);
  };
  auto compare = [&](const char* figure, const char* floor) {
    const auto a = r[figure], b = r[floor];
    if (a.wall < 0 || b.wall < 0) return;
    std::printf("  %-33s wall %7.1f ms = %5.2f x %s (%.1f ms); cpu %7.1f ms = %5.2f x (%.1f ms)\n", figure, a.wall,
                a.wall / b.wall, floor, b.wall, a.cpu, a.cpu / b.cpu, b.cpu);
  };
  auto absolute = [&](const char* figure, double bound) {
    const auto a = r[figure];
    if (a.wall < 0) return;
    std::printf("  %-33s wall %7.1f ms, bound %.0f ms: %s; cpu %7.1f ms\n", figure, a.wall, bound,
                a.wall <= bound ? "met" : "NOT met", a.cpu);
  };
  relative("apply_table_24MP_8bit", "Floor/memcpy_24MP_8bit", 3.0);
  relative("apply_table_24MP_16bit", "Floor/memcpy_24MP_16bit", 3.0);
  relative("apply_cube_24MP_8bit/threads:0", "Floor/libjpeg_decode_24MP", 1.0);
  compare("apply_cube_24MP_8bit/threads:1", "Floor/libjpeg_decode_24MP");
  absolute("make_recovery_cube/contrast:0", 25.0);
  absolute("make_recovery_cube/contrast:0.3", 25.0);
  absolute("write_recovery_cube", 60.0);
  compare("Reference/fprintf_recovery_cube", "write_recovery_cube");
  absolute("estimate_720x540/frames:1", 10.0);
  absolute("estimate_720x540/frames:12", 80.0);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("  load average during the run: %.2f (2 cores)\n", load[0]);
}

void register_all() {
  using benchmark::RegisterBenchmark;
  setup(RegisterBenchmark("Floor/memcpy_24MP_8bit", BM_Floor_Memcpy<std::uint8_t>));
  setup(RegisterBenchmark("Floor/memcpy_24MP_16bit", BM_Floor_Memcpy<std::uint16_t>));
  setup(RegisterBenchmark("Floor/libjpeg_decode_24MP", BM_Floor_JpegDecode));
  setup(RegisterBenchmark("apply_table_24MP_8bit", BM_ApplyTable<std::uint8_t>));
  setup(RegisterBenchmark("apply_table_24MP_16bit", BM_ApplyTable<std::uint16_t>));
  setup(RegisterBenchmark("apply_cube_24MP_8bit/threads:0", BM_ApplyCube<std::uint8_t>, 0u));
  setup(RegisterBenchmark("apply_cube_24MP_8bit/threads:1", BM_ApplyCube<std::uint8_t>, 1u));
  setup(RegisterBenchmark("apply_cube_24MP_16bit/threads:0", BM_ApplyCube<std::uint16_t>, 0u), 3);
  // Remembered colors against none: a camera's JPEG, the scene itself (every
  // channel with its own noise) and pure noise.
  using Source = const Image8& (*)();
  const std::pair<const char*, Source> sources[] = {{"apply_cube_24MP_8bit_bands/decoded_jpeg", decoded8},
                                                    {"apply_cube_24MP_8bit_bands/scene", photo8},
                                                    {"apply_cube_24MP_8bit_bands/noise", noise8}};
  for (const auto& [name, source] : sources)
    RegisterBenchmark(name, BM_ApplyCubeBands, source)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
  setup(RegisterBenchmark("make_recovery_cube/contrast:0", BM_MakeRecoveryCube, 0.0));
  setup(RegisterBenchmark("make_recovery_cube/contrast:0.3", BM_MakeRecoveryCube, 0.3));
  setup(RegisterBenchmark("write_recovery_cube", BM_WriteRecoveryCube));
  setup(RegisterBenchmark("Reference/fprintf_recovery_cube", BM_FprintfRecoveryCube), 3);
  setup(RegisterBenchmark("estimate_720x540/frames:1", BM_Estimate, 1));
  setup(RegisterBenchmark("estimate_720x540/frames:12", BM_Estimate, 12));
}

}  // namespace
}  // namespace fathomly

int main(int argc, char** argv) {
  fathomly::register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fathomly::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fathomly::print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
