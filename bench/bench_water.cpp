// Speed of the physical correction model: its estimate on preview-sized frames
// (bound: 50 ms for one 720 x 720 frame) and its lattice beside the standard
// color-recovery lattice built in the same run (bound: no slower).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "color/estimate.h"
#include "color/lattice.h"
#include "color/srgb.h"
#include "color/water_estimate.h"
#include "color/water_lattice.h"

namespace fathomly {
namespace {

// A reef-like frame through blue water: textured regions of natural colors,
// each channel attenuated and veiled in linear light, with sensor-like noise.
Image8 underwater_frame(int width, int height, unsigned seed) {
  // Base colours of the eight regions, as linear-light red, green and blue values, picked by
  // `region` below.
  const double colors[][3] = {{0.55, 0.47, 0.28}, {0.16, 0.14, 0.11}, {0.60, 0.10, 0.05}, {0.80, 0.55, 0.05},
                              {0.10, 0.25, 0.06}, {0.05, 0.10, 0.40}, {0.35, 0.35, 0.35}, {0.02, 0.02, 0.02}};
  // Transmission per channel, exp(-k × 5): about 0.135 for red, 0.70 for green and 0.80 for blue,
  // so red is dimmed far more than the other two.
  const double t[3] = {std::exp(-0.40 * 5), std::exp(-0.07 * 5), std::exp(-0.045 * 5)};
  // Colour each channel drifts toward as its transmission falls; it is mixed in with weight 1 − t.
  const double veil[3] = {0.007, 0.10, 0.35};
  Image8 frame(width, height);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Regions are 90 × 70 pixel tiles, and the seed shifts which colour each tile gets, so
      // frames with different seeds differ. For example, x = 200, y = 150 and seed 1 give (2·7 +
      // 2·3 + 1) % 8 = 21 % 8 = 5.
      const int region = ((x / 90) * 7 + (y / 70) * 3 + static_cast<int>(seed)) % 8;
      // Shade runs from 0.5 to 1.0, which gives each region a smooth texture instead of a flat
      // fill.
      const double shade = 0.75 + 0.25 * std::sin(0.05 * x) * std::cos(0.07 * y);
      for (int c = 0; c < 3; ++c) {
        // Attenuated colour plus veil in linear light. For region 2's red at shade 1: 0.60·0.135 +
        // 0.007·0.865 ≈ 0.087.
        const double v = colors[region][c] * shade * t[c] + veil[c] * (1.0 - t[c]);
        // The value is converted to sRGB and scaled to 0..255. Gaussian noise of one level is
        // added, then the result is rounded and clamped so it cannot wrap around in the byte.
        frame.at(y, x, c) =
            static_cast<std::uint8_t>(std::clamp(std::nearbyint(linear_to_srgb(v) * 255.0 + noise(rng)), 0.0, 255.0));
      }
    }
  return frame;
}

// A fixed profile given to both lattice builders, so they start from the same input and no
// estimate is timed.
Profile underwater_profile() {
  Profile p;
  p.gains = {1.6, 1.0, 1.15};
  p.gamma = 0.95;
  p.black = 0.02;
  p.white = 0.94;
  p.green_cast = 0.8;
  p.recovery_capacity = 0.6;
  return p;
}

// The "min" statistic registered here is the aggregate that MinimumReporter keeps and the summary
// checks. The other statistics are still printed.
benchmark::internal::Benchmark* setup(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// Frames as the engine passes them: one preview frame, or up to 12 video frames.
void BM_EstimateWater(benchmark::State& state, int count, int width, int height) {
  std::vector<Image8> frames;
  // The frames are built before the timing loop, so only the estimate is measured.
  for (int i = 0; i < count; ++i) frames.push_back(underwater_frame(width, height, 1u + static_cast<unsigned>(i)));
  for (auto _ : state) {
    WaterProfile w = estimate_water(frames);
    benchmark::DoNotOptimize(w);
  }
}

// The standard estimate of the same frame, for comparison.
void BM_EstimateStandard(benchmark::State& state) {
  // Same size and seed as the EstimateWater/720x720 frame, so both estimates see identical pixels.
  const std::vector<Image8> frames = {underwater_frame(720, 720, 1)};
  for (auto _ : state) {
    Profile p = estimate(frames);
    benchmark::DoNotOptimize(p);
  }
}

void BM_MakeWaterCube(benchmark::State& state, double recovery, double contrast) {
  // The water profile is estimated once, outside the loop; only the cube construction is timed.
  const WaterProfile water = estimate_water({underwater_frame(720, 720, 1)});
  for (auto _ : state) {
    Lattice cube = make_water_cube(water, underwater_profile(), Adjustments{1.0, recovery, contrast});
    benchmark::DoNotOptimize(cube.values.data());
  }
}

void BM_MakeRecoveryCube(benchmark::State& state, double recovery, double contrast) {
  for (auto _ : state) {
    // plan() runs inside the loop, so this timing includes the planning step as well as the cube.
    Lattice cube = make_recovery_cube(plan(underwater_profile(), Adjustments{1.0, recovery, contrast}));
    benchmark::DoNotOptimize(cube.values.data());
  }
}

// Console output as usual, plus a record of each benchmark's minimum wall time by name, which main
// reads after the runs to check the bounds.
class MinimumReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Only the "min" aggregate is kept. GetAdjustedRealTime gives it in the benchmark's unit,
    // milliseconds here.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
        wall_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Returns −1 for a name with no recorded minimum, such as a benchmark left out by a filter; the
  // summary then prints nothing for it.
  double operator[](const std::string& name) const {
    const auto it = wall_.find(name);
    return it == wall_.end() ? -1.0 : it->second;
  }

 private:
  std::map<std::string, double> wall_;
};

}  // namespace
}  // namespace fathomly

int main(int argc, char** argv) {
  using namespace fathomly;
  // These registered names are the keys the reporter stores and the summary looks up, so renaming
  // one here also needs the matching string below.
  setup(benchmark::RegisterBenchmark("EstimateWater/720x720", BM_EstimateWater, 1, 720, 720));
  setup(benchmark::RegisterBenchmark("EstimateWater/12x720x405", BM_EstimateWater, 12, 720, 405));
  setup(benchmark::RegisterBenchmark("EstimateStandard/720x720", BM_EstimateStandard));
  setup(benchmark::RegisterBenchmark("MakeWaterCube/contrast0", BM_MakeWaterCube, 0.0, 0.0));
  setup(benchmark::RegisterBenchmark("MakeWaterCube/recovery_contrast", BM_MakeWaterCube, 0.7, 0.3));
  setup(benchmark::RegisterBenchmark("MakeRecoveryCube/contrast0", BM_MakeRecoveryCube, 0.7, 0.0));
  setup(benchmark::RegisterBenchmark("MakeRecoveryCube/recovery_contrast", BM_MakeRecoveryCube, 0.7, 0.3));
  benchmark::Initialize(&argc, argv);
  MinimumReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nSummary (minimum wall time of the repetitions):\n");
  // Prints a line only when the benchmark ran; the bound is met when the minimum is at or under
  // `ms`.
  auto bound = [&](const char* name, double ms) {
    const double t = reporter[name];
    if (t >= 0) std::printf("  %-36s %7.2f ms, bound %.0f ms: %s\n", name, t, ms, t <= ms ? "met" : "NOT met");
  };
  // Ratio of the two minimums. For example, 3.0 ms against 2.5 ms prints 1.20 x and "NOT met".
  auto versus = [&](const char* name, const char* other) {
    const double a = reporter[name], b = reporter[other];
    if (a >= 0 && b >= 0)
      std::printf("  %-36s %7.2f ms = %4.2f x %s (%.2f ms), bound 1 x: %s\n", name, a, a / b, other, b,
                  a <= b ? "met" : "NOT met");
  };
  bound("EstimateWater/720x720", 50.0);
  versus("MakeWaterCube/contrast0", "MakeRecoveryCube/contrast0");
  versus("MakeWaterCube/recovery_contrast", "MakeRecoveryCube/recovery_contrast");
  // Returns 0 even when a bound is not met; the outcome appears only in the printed summary.
  return 0;
}
