// Batch throughput: the conversion of a folder as fathomly-cli runs it (scan,
// one cold Engine, every event formatted) against its floor ΣF, measured side
// by side in every iteration, alternating which goes first. F of a JPEG is a
// libjpeg-turbo decode plus a quality-95 4:4:4 encode of it; of a PNG a libpng
// decode plus a level-4 encode; of a RAW photo its development plus a
// single-threaded write of the 16-bit TIFF. Each file's F runs after the
// other's, one file at a time.
//  - 8 JPEGs of 24 MP: at most 1.0 x ΣF (two cores can reach about 0.8);
//  - 8 JPEGs of 3 MP: at most 1.1 x ΣF;
//  - a mixed folder (JPEGs, PNGs and one RAW photo): reported;
//  - the same folders one file at a time (Engine(1)), for comparison;
//  - peak memory of the 24 MP conversion, in a fresh process: at most 2.5 x
//    one decoded 24 MP image;
//  - how the assessment of a JPEG read in full differs from the one a preview
//    makes from its reduced decode: the worst difference of a profile number
//    and of a sample of the corrected preview frame.
// The machine may be shared: the load average is reported with each figure,
// and beside the ratio of the summed times (`ratio`) the median of each
// iteration's own ratio (`pair_median`), which a slow phase of the machine
// that falls on one side of a single pair does not move.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/media_kind.h"
#include "bench/floor_jpeg.h"
#include "color/lattice.h"
#include "engine/assessment.h"
#include "engine/engine.h"
#include "media/jpeg_writer.h"
#include "media/photo.h"
#include "media/png_writer.h"
#include "media/raw.h"
#include "media/sample_media.h"
#include "media/scan.h"
#include "media/tiff_writer.h"
#include "platform/memory.h"
#include "tests/support/images.h"

extern char** environ;

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of every thread of the process.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Page faults this process took that the kernel served without reading a file.
double minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// ---------------------------------------------------------------- the floor

void decode_encode_jpeg(const fs::path& source, const fs::path& target) {
  bench::floor_encode_jpeg(bench::floor_decode_jpeg(source), target);
}

void decode_encode_png(const fs::path& source, const fs::path& target) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, source.c_str())) throw std::runtime_error(image.message);
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) throw std::runtime_error(image.message);

  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) throw std::runtime_error("Cannot write " + target.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    throw std::runtime_error("libpng failed to write " + target.string());
  }
  png_init_io(png, out);
  png_set_compression_level(png, 4);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < image.height; ++y) png_write_row(png, pixels.data() + y * image.width * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
}

void decode_encode_raw(const fs::path& source, const fs::path& target) {
  const Image16 developed = load_raw(source, CancelToken());
  write_tiff16_serial(target, developed, srgb_icc_profile());
}

// F of every file, one after another, into `scratch`.
void floor_of(const std::vector<fs::path>& files, const fs::path& scratch) {
  for (const fs::path& file : files) {
    const fs::path target = scratch / file.filename();
    if (is_raw(file))
      decode_encode_raw(file, target);
    else if (lower_suffix(file) == ".png")
      decode_encode_png(file, target);
    else
      decode_encode_jpeg(file, target);
  }
  fs::remove_all(scratch);
  fs::create_directories(scratch);
}

// ---------------------------------------------------------------- the folders

enum FolderKind { JPEG_24MP, JPEG_3MP, MIXED };
const char* const FOLDER_NAMES[] = {"8 x 24 MP JPEG", "8 x 3 MP JPEG", "mixed: 4 JPEG, 2 PNG, 1 RAW"};
const double TARGETS[] = {1.0, 1.1, 0};

constexpr int BIG_W = 6000, BIG_H = 4000;

// The folders, made once per run in a temporary folder, or kept and reused in
// the folder named by FATHOMLY_BENCH_FIXTURES.
struct Fixtures {
  fs::path dir;
  bool keep = false;

  fs::path folder(FolderKind kind) const {
    return dir / (kind == JPEG_24MP ? "jpeg24" : kind == JPEG_3MP ? "jpeg3" : "mixed");
  }
  fs::path scratch() const { return dir / "floor"; }

  Fixtures() {
    const char* kept = std::getenv("FATHOMLY_BENCH_FIXTURES");
    keep = kept && *kept;
    dir = keep ? fs::path(kept) : fs::temp_directory_path() / ("fathomly-pipeline-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch());
    const fs::path done = dir / "made";
    if (keep && fs::exists(done)) return;
    for (const FolderKind kind : {JPEG_24MP, JPEG_3MP, MIXED}) {
      fs::remove_all(folder(kind));
      fs::create_directories(folder(kind));
    }
    std::fprintf(stderr, "Making 8 JPEGs of 24 MP, 8 of 3 MP and a mixed folder...\n");
    for (unsigned i = 0; i < 8; ++i) {
      const std::string name = "IMG_" + std::to_string(2000 + i);
      write_jpeg(folder(JPEG_24MP) / (name + ".jpg"), fixtures::underwater_scene(BIG_W, BIG_H, i));
      write_jpeg(folder(JPEG_3MP) / (name + ".jpg"), fixtures::underwater_scene(2000, 1500, i));
    }
    for (unsigned i = 0; i < 4; ++i)
      write_jpeg(
          folder(MIXED) / ("IMG_" + std::to_string(3000 + i) + ".jpg"),
          i < 2 ? fixtures::underwater_scene(BIG_W, BIG_H, 10 + i) : fixtures::underwater_scene(2000, 1500, 10 + i));
    for (unsigned i = 0; i < 2; ++i)
      write_png(folder(MIXED) / ("scan_" + std::to_string(i) + ".png"), fixtures::underwater_scene(3000, 2000, 20 + i));
    create_synthetic_dng(folder(MIXED) / "dive.dng", BIG_W, BIG_H);
    std::ofstream(done) << "made\n";
  }
  ~Fixtures() {
    std::error_code ignored;
    if (!keep) fs::remove_all(dir, ignored);
  }
};

Fixtures& prepared() {
  static Fixtures f;
  return f;
}

// What fathomly-cli convert FOLDER does: scan, one cold engine, every event
// turned into a line of text; then the output is removed.
void convert_as_cli(const fs::path& folder, int in_flight) {
  CancelToken cancel;
  const std::vector<fs::path> files = scan_folder(folder, false, cancel);
  Engine engine(in_flight);
  std::string line;
  const BatchReport report =
      engine.convert(files, folder, Adjustments{1.0, 0.0, 0.0}, cancel, [&](const BatchEvent& e) {
        line = std::to_string(e.index + 1) + "/" + std::to_string(e.total) + " " +
               std::to_string(static_cast<int>(e.fraction * 100)) + "% " + e.message;
        benchmark::DoNotOptimize(line.data());
      });
  if (count_files(report, FileStatus::Done) != files.size()) throw std::runtime_error("A file failed to convert.");
  fs::remove_all(folder / "Corrected");
}

void BM_FolderVsFloor(benchmark::State& state) {
  const auto kind = static_cast<FolderKind>(state.range(0));
  const int in_flight = static_cast<int>(state.range(1));
  const fs::path folder = prepared().folder(kind);
  const std::vector<fs::path> files = scan_folder(folder, false, CancelToken());
  double convert_wall = 0, convert_cpu = 0, floor_wall = 0, floor_cpu = 0, convert_faults = 0;
  std::vector<double> pair_ratios;  // each iteration's conversion over its floor
  const double load_before = load_average();
  int n = 0;
  for (auto _ : state) {
    const auto run_convert = [&] {
      const double cpu = process_cpu_seconds();
      const double faults = minor_faults();
      const auto start = Clock::now();
      convert_as_cli(folder, in_flight);
      convert_wall += seconds_since(start);
      convert_cpu += process_cpu_seconds() - cpu;
      convert_faults += minor_faults() - faults;
    };
    const auto run_floor = [&] {
      const double cpu = process_cpu_seconds();
      const auto start = Clock::now();
      floor_of(files, prepared().scratch());
      floor_wall += seconds_since(start);
      floor_cpu += process_cpu_seconds() - cpu;
    };
    const double convert_before = convert_wall, floor_before = floor_wall;
    if (n++ % 2 == 0) {
      run_floor();
      run_convert();
    } else {
      run_convert();
      run_floor();
    }
    pair_ratios.push_back((convert_wall - convert_before) / (floor_wall - floor_before));
  }
  std::sort(pair_ratios.begin(), pair_ratios.end());
  const std::size_t middle = pair_ratios.size() / 2;
  state.counters["pair_median"] =
      pair_ratios.size() % 2 != 0 ? pair_ratios[middle] : (pair_ratios[middle - 1] + pair_ratios[middle]) / 2;
  state.counters["convert_s"] = convert_wall / n;
  state.counters["floor_s"] = floor_wall / n;
  state.counters["ratio"] = convert_wall / floor_wall;
  state.counters["cpu_ratio"] = convert_cpu / floor_cpu;
  state.counters["faults_per_file"] = convert_faults / n / static_cast<double>(files.size());
  if (in_flight == 2 && TARGETS[kind] > 0) state.counters["target"] = TARGETS[kind];
  state.counters["load"] = (load_before + load_average()) / 2;
  state.SetLabel(std::string(FOLDER_NAMES[kind]) + (in_flight == 2 ? ", two in flight" : ", one at a time"));
}

// ---------------------------------------------------------------- memory

std::size_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  return 0;
}

// The child's side: "--peak FOLDER REPORT" converts FOLDER as the CLI does and
// writes its resident size before and its peak after, in KiB, to REPORT.
int run_peak_child(int argc, char** argv) {
  if (argc != 4) return 2;
  try {
    const std::size_t before = status_kib("VmRSS:");
    convert_as_cli(argv[2], 2);
    std::ofstream(argv[3]) << before << ' ' << status_kib("VmHWM:") << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}

void BM_PeakMemory(benchmark::State& state) {
  const fs::path report = prepared().dir / "peak.txt";
  for (auto _ : state) {
    std::vector<std::string> argv = {"/proc/self/exe", "--peak", prepared().folder(JPEG_24MP).string(),
                                     report.string()};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("The conversion in the child process failed.");
      return;
    }
    std::size_t before = 0, peak = 0;
    std::ifstream(report) >> before >> peak;
    const double image_mib = BIG_W * double(BIG_H) * 3 / (1024 * 1024);
    state.counters["image_MiB"] = image_mib;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["added_MiB"] = static_cast<double>(peak - before) / 1024;
    state.counters["images"] = static_cast<double>(peak - before) / 1024 / image_mib;
    state.counters["target"] = 2.5;
  }
}

// ---------------------------------------------------------------- assessment

// The assessment from the full read against the preview's, over the JPEGs of
// every folder: the worst absolute difference of a profile number, and of a
// sample of the full read's preview frame corrected with either profile
// (strength 1, recovery 0 and 1).
void BM_FullVersusReducedAssessment(benchmark::State& state) {
  double worst_profile = 0, worst_sample = 0;
  int texts_differ = 0, files = 0;
  for (auto _ : state) {
    for (const FolderKind kind : {JPEG_24MP, JPEG_3MP, MIXED}) {
      for (const fs::path& file : scan_folder(prepared().folder(kind), false, CancelToken())) {
        if (lower_suffix(file) != ".jpg") continue;
        ++files;
        Engine engine;
        const Analysis reduced = *engine.analyze(file, CancelToken());
        const Analysis full = assess_photo(load_photo(file));
        const Profile& a = reduced.profile;
        const Profile& b = full.profile;
        const double numbers[][2] = {{a.gains[0], b.gains[0]},    {a.gains[1], b.gains[1]},
                                     {a.gains[2], b.gains[2]},    {a.gamma, b.gamma},
                                     {a.black, b.black},          {a.white, b.white},
                                     {a.variation, b.variation},  {a.recovery_capacity, b.recovery_capacity},
                                     {a.green_cast, b.green_cast}};
        for (const auto& pair : numbers) worst_profile = std::max(worst_profile, std::abs(pair[0] - pair[1]));
        texts_differ += a.confidence != b.confidence || a.cast != b.cast || a.warning != b.warning;
        for (const double recovery : {0.0, 1.0}) {
          const Adjustments adjustments{1.0, recovery, 0.0};
          const Image8 with_reduced = apply_correction(full.preview, plan(a, adjustments));
          const Image8 with_full = apply_correction(full.preview, plan(b, adjustments));
          for (std::size_t i = 0; i < with_full.data.size(); ++i)
            worst_sample = std::max(worst_sample, std::abs(double(with_full.data[i]) - double(with_reduced.data[i])));
        }
      }
    }
  }
  state.counters["jpegs"] = files;
  state.counters["worst_profile_number"] = worst_profile;
  state.counters["worst_corrected_sample"] = worst_sample;
  state.counters["verdict_differs"] = texts_differ;  // confidence, cast or warning
}

void register_all() {
  const auto s = benchmark::kSecond;
  for (const int in_flight : {2, 1})
    benchmark::RegisterBenchmark("folder/jpeg24", BM_FolderVsFloor)
        ->Args({JPEG_24MP, in_flight})
        ->Unit(s)
        ->Iterations(2);
  for (const int in_flight : {2, 1})
    benchmark::RegisterBenchmark("folder/jpeg3", BM_FolderVsFloor)->Args({JPEG_3MP, in_flight})->Unit(s)->Iterations(5);
  for (const int in_flight : {2, 1})
    benchmark::RegisterBenchmark("folder/mixed", BM_FolderVsFloor)->Args({MIXED, in_flight})->Unit(s)->Iterations(2);
  benchmark::RegisterBenchmark("memory/jpeg24", BM_PeakMemory)->Unit(s)->Iterations(1);
  benchmark::RegisterBenchmark("assessment/full_vs_reduced", BM_FullVersusReducedAssessment)->Unit(s)->Iterations(1);
}

}  // namespace
}  // namespace fathomly

int main(int argc, char** argv) {
  using namespace fathomly;
  // As fathomly-cli and the window do; FATHOMLY_BENCH_ALLOCATOR_DEFAULTS=1
  // leaves the allocator as the C library sets it up, for comparison.
  const char* defaults = std::getenv("FATHOMLY_BENCH_ALLOCATOR_DEFAULTS");
  if (!(defaults && *defaults)) platform::keep_freed_memory_for_reuse();
  if (argc > 1 && std::string(argv[1]) == "--peak") return run_peak_child(argc, argv);
  benchmark::Initialize(&argc, argv);
  register_all();
  prepared();  // made before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
