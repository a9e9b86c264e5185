// The folder scan over 10,000 files in 100 folders, against a plain
// std::filesystem::recursive_directory_iterator walk of the same tree.
// Floor: at most 1.5 x the plain walk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media/scan.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 100 folders of 100 files each, with names in mixed case and a few kinds of suffix.
class Tree {
 public:
  Tree() {
    const char* suffixes[] = {".JPG", ".jpg", ".MOV", ".png", ".dng", ".mp4", ".tif", ".CR2", ".webp", ".txt"};
    for (int d = 0; d < 100; ++d) {
      char folder[32];
      std::snprintf(folder, sizeof folder, "Dive %03d", d);
      const fs::path dir = root_ / folder;
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        char name[48];
        std::snprintf(name, sizeof name, "%s_%04d%s", f % 3 ? "IMG" : "gopro", d * 100 + f, suffixes[f % 10]);
        std::ofstream(dir / name) << "x";
      }
    }
  }
  const fs::path& root() const { return root_.path(); }

 private:
  fathomly::testing::TempDir root_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of this thread: on a machine shared with other work, the fair
// comparison; wall time is reported beside it.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::size_t plain_walk(const fs::path& root) {
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) ++files;
  return files;
}

// `keep_previous`: the last list stays alive until the next scan has returned,
// as the window keeps showing its list while a new scan runs, so the heap has
// room from the last list. Otherwise each list is freed before the next scan,
// and the C library hands the memory back to the system in between, so every
// scan pays for fresh pages.
void scan_against_walk(benchmark::State& state, bool keep_previous) {
  static const Tree tree;
  plain_walk(tree.root());  // warm the directory cache for both
  double ours = 0.0, floor = 0.0, ours_cpu = 0.0, floor_cpu = 0.0;
  std::size_t found = 0, walked = 0;
  std::vector<fs::path> previous;
  for (auto _ : state) {
    // Interleaved, so that both see the same load.
    auto start = Clock::now();
    double cpu = cpu_seconds();
    std::vector<fs::path> list = fathomly::scan_folder(tree.root(), true, fathomly::CancelToken{});
    ours_cpu += cpu_seconds() - cpu;
    const double once = seconds_since(start);
    ours += once;
    state.SetIterationTime(once);
    found = list.size();
    if (keep_previous) previous = std::move(list);
    list = {};

    start = Clock::now();
    cpu = cpu_seconds();
    walked = plain_walk(tree.root());
    floor_cpu += cpu_seconds() - cpu;
    floor += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found);
  state.counters["walked"] = static_cast<double>(walked);
  state.counters["scan_ms"] = 1e3 * ours / n;
  state.counters["walk_ms"] = 1e3 * floor / n;
  state.counters["ratio"] = ours / floor;
  state.counters["scan_cpu_ms"] = 1e3 * ours_cpu / n;
  state.counters["walk_cpu_ms"] = 1e3 * floor_cpu / n;
  state.counters["cpu_ratio"] = ours_cpu / floor_cpu;
  state.counters["ratio_max"] = 1.5;
}

void BM_ScanTenThousandFiles(benchmark::State& state) { scan_against_walk(state, true); }
void BM_ScanTenThousandFilesFreshHeap(benchmark::State& state) { scan_against_walk(state, false); }
BENCHMARK(BM_ScanTenThousandFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ScanTenThousandFilesFreshHeap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
