// Photo export speed against its floors, measured side by side in every iteration:
//  - save_photo of a 24 MP JPEG (table and lattice paths, with and without an
//    embedded sRGB profile) against a libjpeg-turbo decode + quality-95 4:4:4
//    encode of the same file;
//  - save_photo of a 24 MP DNG against LibRaw development (load_raw) plus a
//    single-threaded write of the same 16-bit Deflate TIFF;
//  - peers: the ffmpeg program applying a 1-D and a 3-D cube LUT to the JPEG.
// The peak memory of a RAW export is measured in a child process at the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "color/cube_file.h"
#include "color/curve.h"
#include "color/lattice.h"
#include "engine/photo_export.h"
#include "media/jpeg_writer.h"
#include "media/photo.h"
#include "media/raw.h"
#include "media/tiff_writer.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/profiles.h"

// Declared here because posix_spawn and posix_spawnp take the environment explicitly; passing it
// lets ffmpeg and the re-run child inherit this process's variables, including PATH.
extern char** environ;

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both fixtures use 6000 x 4000 = 24 million pixels: the JPEG scene, the DNG sensor picture and
// the reference size in the memory benchmark.
constexpr int WIDTH = 6000;
constexpr int HEIGHT = 4000;

// Wall seconds from the steady clock, which clock adjustments do not move.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of every thread of the process: less disturbed by other programs than the wall clock.
double process_cpu_seconds() {
  // Zero-initialised, so a failing clock_gettime call yields 0 rather than garbage. On
  // multithreaded work the sum over threads can exceed the wall time, which is the point of
  // reporting it beside the wall figure.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

using fixtures::lattice_profile;
using fixtures::table_profile;

// A greenish scene with sensor-like noise, so that the codecs meet camera-like entropy.
Image8 scene() {
  Image8 image(WIDTH, HEIGHT);
  // A xorshift32 generator (shifts 13, 17, 5) with a fixed nonzero seed, so every run writes the
  // same picture and timings compare across runs.
  std::uint32_t noise = 2463534242u;
  for (int y = 0; y < HEIGHT; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < WIDTH; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // The low three bits give 0..7; minus 3 this is noise in -3..+4.
      const int n = static_cast<int>(noise & 7) - 3;
      // Diagonal bands: the band index (x/40 + y/55) cycles through 0..6, so the offset steps by 6
      // up to 36. For example x = 120, y = 110 gives 3 + 2 = 5, an offset of 30.
      const int wave = ((x / 40 + y / 55) % 7) * 6;
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(25 + x * 85 / WIDTH + wave + n, 0, 255));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(75 + y * 110 / HEIGHT + wave + n, 0, 255));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(52 + (x + y) * 80 / (WIDTH + HEIGHT) + n, 0, 255));
    }
  }
  return image;
}

// An uncompressed RGGB DNG with a noisy sensor picture.
void write_dng(const fs::path& path) {
  // "wl" writes a little-endian file; a null handle throws before any field is set.
  TIFF* tif = TIFFOpen(path.c_str(), "wl");
  if (!tif) throw std::runtime_error("Cannot write the benchmark DNG.");
  const std::uint16_t pattern_dim[2] = {2, 2};
  const std::uint8_t pattern[4] = {0, 1, 1, 2};
  const std::uint8_t version[4] = {1, 4, 0, 0};
  const std::uint8_t backward[4] = {1, 1, 0, 0};
  // The white level matches the clamp on the samples below, so no written value exceeds it.
  const std::uint32_t white[1] = {16383};
  // An identity colour matrix and equal as-shot neutral values, so the development applies no
  // channel mixing or white-balance scaling of its own.
  const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float neutral[3] = {1, 1, 1};
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, WIDTH);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, HEIGHT);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // At 64 rows per strip the 4000 rows make 63 strips, the last holding 32 rows.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  TIFFSetField(tif, TIFFTAG_MAKE, "Brinvale");
  TIFFSetField(tif, TIFFTAG_MODEL, "Benchmark sensor");
  TIFFSetField(tif, TIFFTAG_ORIENTATION, 1);
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, pattern_dim);
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
  TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Brinvale Benchmark sensor");
  TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
  std::vector<std::uint16_t> row(WIDTH);
  // A second generator with its own seed, so the sensor noise does not repeat the JPEG scene's
  // noise.
  std::uint32_t noise = 88675123u;
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // A horizontal ramp of up to 8998 plus a vertical one of up to 1499 over a base of 1400,
      // with noise in -64..+63. For example x = 3000, y = 2000 gives 1400 + 4500 + 750 = 6650
      // before noise, and 3325 on a site where both coordinates are even.
      int v = 1400 + x * 9000 / WIDTH + y * 1500 / HEIGHT + static_cast<int>(noise & 127) - 64;
      if (x % 2 == 0 && y % 2 == 0) v /= 2;  // red sites: the sea took the red
      row[x] = static_cast<std::uint16_t>(std::clamp(v, 0, 16383));
    }
    TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFWriteDirectory(tif);
  TIFFClose(tif);
}

// Errors are swallowed so removing a file that was never written, such as after a skipped step,
// does not throw.
void remove_file(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The benchmark's files, made once per run in a temporary folder, or kept and
// reused in the folder named by FATHOMLY_BENCH_FIXTURES (handy for profiling).
struct Fixtures {
  // The folder holding every fixture and every output of the benchmarks.
  fs::path dir;
  // True only when FATHOMLY_BENCH_FIXTURES is set and non-empty; it controls both reuse and the
  // destructor's removal.
  bool keep = false;
  fs::path plain_jpeg, profiled_jpeg, dng, lut1d, lut3d;

  Fixtures() {
    const char* kept = std::getenv("FATHOMLY_BENCH_FIXTURES");
    keep = kept && *kept;
    // Without the variable the folder name carries the process id, so two runs at once do not
    // share or delete each other's files.
    dir = keep ? fs::path(kept) : fs::temp_directory_path() / ("fathomly-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    plain_jpeg = dir / "plain.jpg";
    profiled_jpeg = dir / "profiled.jpg";
    dng = dir / "dive.dng";
    lut1d = dir / "curve.cube";
    lut3d = dir / "lattice.cube";
    // The lattice cube is the last file written below, so finding it means an earlier construction
    // got past every other write.
    if (keep && fs::exists(lut3d)) return;
    // Stale or partial files from an interrupted run are removed before all five are written
    // again.
    for (const auto& path : {plain_jpeg, profiled_jpeg, dng, lut1d, lut3d}) remove_file(path);
    const Image8 photo = scene();
    write_jpeg(plain_jpeg, photo);
    // The same pixels with an embedded sRGB ICC profile, so the two JPEG sources differ only in
    // the profile.
    write_jpeg(profiled_jpeg, photo, {}, fixtures::srgb_profile());
    write_dng(dng);
    // The ffmpeg peers read these cube files, built from the same table and lattice profiles that
    // save_photo uses.
    write_cube(lut1d, make_lut(plan(table_profile())));
    write_recovery_cube(lut3d, make_recovery_cube(plan(lattice_profile())));
  }
  // A function-local static, so this runs after main returns. A kept folder survives, while a
  // temporary one is deleted with everything in it.
  ~Fixtures() {
    std::error_code ignored;
    if (!keep) fs::remove_all(dir, ignored);
  }
};

// Built on the first call. main calls it before running the benchmarks, so creating 24 MP fixtures
// is never inside a timed region.
Fixtures& prepared() {
  static Fixtures f;
  return f;
}

// libjpeg-turbo full decode to RGB.
Image8 decode_jpeg(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::runtime_error("Cannot open the benchmark JPEG.");
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The standard error manager ends the process on a decode error instead of returning, so this
  // function has no failure path after opening.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  // RGB output gives 3 bytes per pixel, which matches the layout of the Image8 rows that the
  // scanlines are written into.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Image8 image(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    int n = 0;
    // Up to 16 row pointers per call, stopping at the last row so no pointer goes past the image.
    // jpeg_read_scanlines may return fewer, which the outer loop absorbs by rechecking
    // output_scanline.
    for (; n < 16 && cinfo.output_scanline + n < cinfo.output_height; ++n)
      rows[n] = image.row(static_cast<int>(cinfo.output_scanline) + n);
    jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return image;
}

// Runs a program found through PATH and waits for it. It returns -1 if the spawn fails or the
// child does not exit normally, and otherwise the child's exit status. The const_cast only
// satisfies the spawn signature; argv outlives the call.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// floor_s is the mean floor per iteration. The ratio divides summed times, which equals the ratio
// of means because both sums cover the same iterations. The limit is only reported, never
// enforced.
void report_ratio(benchmark::State& state, double figure, double floor, double limit) {
  state.counters["floor_s"] = floor / static_cast<double>(state.iterations());
  state.counters["ratio"] = figure / floor;
  state.counters["limit"] = limit;
}

// ---------------------------------------------------------------- JPEG

void BM_SavePhotoJpeg(benchmark::State& state, bool lattice, bool embedded_profile, double limit) {
  auto& f = prepared();
  const fs::path source = embedded_profile ? f.profiled_jpeg : f.plain_jpeg;
  const fs::path out = f.dir / "out.jpg";
  const Profile profile = lattice ? lattice_profile() : table_profile();
  double floor_total = 0, figure_total = 0;
  for (auto _ : state) {
    // The floor: decode and encode the same file, nothing else.
    auto start = Clock::now();
    {
      // The floor always decodes the plain JPEG, even when the measured source carries a profile,
      // so the profiled variants are judged against the same floor under a looser limit.
      const Image8 decoded = decode_jpeg(f.plain_jpeg);
      write_jpeg(f.dir / "floor.jpg", decoded);
    }
    floor_total += seconds_since(start);
    // The floor's output is removed outside the timed region, so deletion cost is in neither
    // figure.
    remove_file(f.dir / "floor.jpg");

    start = Clock::now();
    save_photo(source, out, plan(profile, Adjustments{}), CancelToken(), {});
    const double figure = seconds_since(start);
    figure_total += figure;
    // Under manual time only the save_photo call counts as the iteration time; the floor is
    // reported through the counters alone.
    state.SetIterationTime(figure);
    remove_file(out);
  }
  report_ratio(state, figure_total, floor_total, limit);
}

void BM_FfmpegPeer(benchmark::State& state, bool lattice) {
  auto& f = prepared();
  const fs::path out = f.dir / "peer.jpg";
  // Selects ffmpeg's 1-D or 3-D LUT filter, reading the cube file written by the fixtures.
  const std::string filter = lattice ? "lut3d=file=" + f.lut3d.string() : "lut1d=file=" + f.lut1d.string();
  for (auto _ : state) {
    const auto start = Clock::now();
    const int code =
        run({"ffmpeg", "-v", "error", "-y", "-i", f.plain_jpeg.string(), "-vf", filter, "-q:v", "2", out.string()});
    state.SetIterationTime(seconds_since(start));
    remove_file(out);
    // The failure is recorded after the time, so a failed run still reports the seconds it took.
    if (code != 0) state.SkipWithError("ffmpeg failed");
  }
}

// The pieces of a JPEG export, one at a time, to see where its time goes.
void BM_JpegPart(benchmark::State& state, int part) {
  auto& f = prepared();
  // The decoded pixels, the quantised table and the cube are made before the loop, so parts 4 and
  // 5 time only the application of the correction.
  const Image8 decoded = decode_jpeg(f.plain_jpeg);
  Image8 out(decoded.width, decoded.height);
  const auto table = quantize_lut<std::uint8_t>(make_lut(plan(table_profile())));
  const auto cube = make_recovery_cube(plan(lattice_profile()));
  // Taken after the setup above, so cpu_s covers the loop only, including the removals and the
  // benchmark's own overhead.
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    const auto start = Clock::now();
    // Each part number matches its name in the parts list in register_all.
    switch (part) {
      case 0:
        benchmark::DoNotOptimize(decode_jpeg(f.plain_jpeg));
        break;
      case 1:
        write_jpeg(f.dir / "part.jpg", decoded);
        break;
      case 2:
        benchmark::DoNotOptimize(load_photo(f.plain_jpeg));
        break;
      case 3:
        benchmark::DoNotOptimize(load_photo(f.profiled_jpeg));
        break;
      case 4:
        apply_table(decoded.data.data(), out.data.data(), decoded.pixel_count(), table);
        break;
      case 5:
        apply_cube(decoded.data.data(), out.data.data(), decoded.pixel_count(), cube);
        break;
      case 6:
        save_photo(f.plain_jpeg, f.dir / "part.jpg", plan(table_profile(), Adjustments{}), CancelToken(), {});
        break;
      case 7:
        save_photo(f.plain_jpeg, f.dir / "part.jpg", plan(lattice_profile(), Adjustments{}), CancelToken(), {});
        break;
      case 8:
        benchmark::DoNotOptimize(make_recovery_cube(plan(lattice_profile())));
        break;
    }
    state.SetIterationTime(seconds_since(start));
    // Done after every part, even for parts that write nothing; remove_file ignores a missing
    // file.
    remove_file(f.dir / "part.jpg");
  }
  state.counters["cpu_s"] = (process_cpu_seconds() - cpu_start) / static_cast<double>(state.iterations());
}

// ---------------------------------------------------------------- RAW

void BM_SaveRaw(benchmark::State& state, bool lattice) {
  auto& f = prepared();
  const fs::path out = f.dir / "out.tif";
  const Profile profile = lattice ? lattice_profile() : table_profile();
  double develop_total = 0, write_total = 0, figure_total = 0;
  for (auto _ : state) {
    // The floor: LibRaw development, then the same TIFF written on one thread.
    auto start = Clock::now();
    // Only the development is timed here. The correction that follows is untimed, so the floor
    // holds no correction cost, yet the TIFF it writes contains corrected pixels.
    Image16 developed = load_raw(f.dng, CancelToken());
    develop_total += seconds_since(start);
    if (lattice)
      apply_cube(developed.data.data(), developed.data.data(), developed.pixel_count(),
                 make_recovery_cube(plan(profile, Adjustments{})));
    else
      apply_table(developed.data.data(), developed.data.data(), developed.pixel_count(),
                  quantize_lut<std::uint16_t>(make_lut(plan(profile, Adjustments{}))));
    start = Clock::now();
    write_tiff16_serial(f.dir / "floor.tif", developed, srgb_icc_profile());
    write_total += seconds_since(start);
    remove_file(f.dir / "floor.tif");
    // Releases the developed image before save_photo runs, so the floor's copy does not share
    // memory with the measured export.
    developed = Image16();

    start = Clock::now();
    save_photo(f.dng, out, plan(profile, Adjustments{}), CancelToken(), {});
    const double figure = seconds_since(start);
    figure_total += figure;
    state.SetIterationTime(figure);
    remove_file(out);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["develop_s"] = develop_total / n;
  state.counters["tiff_serial_s"] = write_total / n;
  // The floor is the development plus the serial TIFF write, and the export should take no longer
  // than both together.
  report_ratio(state, figure_total, develop_total + write_total, 1.0);
}

// Where a RAW export's time goes: development (up to the first band), the
// bands (correction with the compression running behind it), and the rest of
// the compression and the file's completion.
void BM_RawStages(benchmark::State& state) {
  auto& f = prepared();
  const fs::path out = f.dir / "stages.tif";
  double develop = 0, bands = 0, rest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    double first_band = -1, saving = -1;
    const Progress progress = [&](double, const std::string& message) {
      // The first "Correcting photo" message marks the end of the development. Every "Saving
      // 16-bit TIFF" message overwrites saving, so the last one counts.
      if (message == "Correcting photo" && first_band < 0) first_band = seconds_since(start);
      if (message == "Saving 16-bit TIFF") saving = seconds_since(start);
    };
    save_photo(f.dng, out, plan(table_profile(), Adjustments{}), CancelToken(), progress);
    const double total = seconds_since(start);
    state.SetIterationTime(total);
    // Both markers start at -1. If save_photo sends neither message, the stage figures come out
    // negative and meaningless, so they depend on those exact message texts.
    develop += first_band;
    bands += saving - first_band;
    rest += total - saving;
    remove_file(out);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["develop_s"] = develop / n;
  state.counters["bands_s"] = bands / n;
  state.counters["finish_s"] = rest / n;
}

void BM_TiffWrite(benchmark::State& state, bool parallel) {
  auto& f = prepared();
  // Developed once outside the loop, so each iteration times only the TIFF write, serial or
  // parallel.
  const Image16 developed = load_raw(f.dng, CancelToken());
  const fs::path out = f.dir / "write.tif";
  for (auto _ : state) {
    const auto start = Clock::now();
    if (parallel)
      write_tiff16(out, developed, srgb_icc_profile());
    else
      write_tiff16_serial(out, developed, srgb_icc_profile());
    state.SetIterationTime(seconds_since(start));
    remove_file(out);
  }
}

// Peak resident memory, in MiB, of this program run again with `args`: a fresh
// process, since LibRaw's OpenMP threads do not survive a fork.
double child_peak_mib(const std::vector<std::string>& args) {
  // The program runs itself again by its own path; main's "--peak" branch then handles the child.
  std::vector<std::string> argv = {"/proc/self/exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  // The path is explicit, so no PATH search is needed.
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  // wait4 returns the child's resource use. On Linux ru_maxrss is in kilobytes, so dividing by
  // 1024 gives MiB. A failed or non-zero exit reports -1.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The child's side: "--peak develop DNG" or "--peak export DNG OUTPUT".
int run_peak_child(int argc, char** argv) {
  try {
    // argv[1] is "--peak", already checked by main. Argument counts other than the two forms, and
    // any exception, end with status 1, which the parent turns into -1.
    const std::string what = argc > 2 ? argv[2] : "";
    if (what == "develop" && argc == 4) {
      load_raw(argv[3], CancelToken());
      return 0;
    }
    if (what == "export" && argc == 5) {
      save_photo(argv[3], argv[4], plan(table_profile(), Adjustments{}), CancelToken(), {});
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}

// Peak resident memory of a RAW export and of the development alone.
void BM_RawPeakMemory(benchmark::State& state) {
  auto& f = prepared();
  const fs::path out = f.dir / "peak.tif";
  for (auto _ : state) {
    state.counters["develop_peak_MiB"] = child_peak_mib({"--peak", "develop", f.dng.string()});
    state.counters["export_peak_MiB"] = child_peak_mib({"--peak", "export", f.dng.string(), out.string()});
    // The size of the developed image: 3 samples of 2 bytes per pixel, 144,000,000 bytes or about
    // 137.3 MiB, as a yardstick for the two peaks.
    state.counters["image_MiB"] = WIDTH * double(HEIGHT) * 6 / (1024 * 1024);
    remove_file(out);
  }
}

void register_all() {
  const auto ms = benchmark::kMillisecond;
  // Arguments after the function are forwarded to it: lattice, embedded profile and the reported
  // limit.
  benchmark::RegisterBenchmark("save_photo/jpeg/table", BM_SavePhotoJpeg, false, false, 1.3)
      ->UseManualTime()
      ->Unit(ms)
      ->Iterations(3);
  benchmark::RegisterBenchmark("save_photo/jpeg/lattice", BM_SavePhotoJpeg, true, false, 1.8)
      ->UseManualTime()
      ->Unit(ms)
      ->Iterations(3);
  benchmark::RegisterBenchmark("save_photo/jpeg+srgb/table", BM_SavePhotoJpeg, false, true, 1.8)
      ->UseManualTime()
      ->Unit(ms)
      ->Iterations(3);
  benchmark::RegisterBenchmark("save_photo/jpeg+srgb/lattice", BM_SavePhotoJpeg, true, true, 2.3)
      ->UseManualTime()
      ->Unit(ms)
      ->Iterations(3);
  const char* parts[] = {"decode",     "encode",           "load_photo",         "load_photo+srgb",   "apply_table",
                         "apply_cube", "save_photo/table", "save_photo/lattice", "make_recovery_cube"};
  // Nine parts, matching the names above and the cases of BM_JpegPart's switch.
  for (int i = 0; i < 9; ++i)
    benchmark::RegisterBenchmark((std::string("part/") + parts[i]).c_str(), BM_JpegPart, i)
        ->UseManualTime()
        ->Unit(ms)
        ->Iterations(3);
  benchmark::RegisterBenchmark("peer/ffmpeg/lut1d", BM_FfmpegPeer, false)->UseManualTime()->Unit(ms)->Iterations(2);
  benchmark::RegisterBenchmark("peer/ffmpeg/lut3d", BM_FfmpegPeer, true)->UseManualTime()->Unit(ms)->Iterations(2);
  benchmark::RegisterBenchmark("save_photo/raw/table", BM_SaveRaw, false)->UseManualTime()->Unit(ms)->Iterations(3);
  benchmark::RegisterBenchmark("save_photo/raw/lattice", BM_SaveRaw, true)->UseManualTime()->Unit(ms)->Iterations(3);
  benchmark::RegisterBenchmark("part/raw_stages", BM_RawStages)->UseManualTime()->Unit(ms)->Iterations(2);
  benchmark::RegisterBenchmark("tiff16/serial", BM_TiffWrite, false)->UseManualTime()->Unit(ms)->Iterations(2);
  benchmark::RegisterBenchmark("tiff16/parallel", BM_TiffWrite, true)->UseManualTime()->Unit(ms)->Iterations(2);
  // Not manual time: one iteration of wall time, which covers both child processes.
  benchmark::RegisterBenchmark("memory/raw", BM_RawPeakMemory)->Unit(ms)->Iterations(1);
}

}  // namespace
}  // namespace fathomly

int main(int argc, char** argv) {
  using namespace fathomly;
  // Handled before Initialize and before the fixtures, so a child neither parses benchmark flags
  // nor builds or deletes the fixture folder.
  if (argc > 1 && std::string(argv[1]) == "--peak") return run_peak_child(argc, argv);
  benchmark::Initialize(&argc, argv);
  register_all();
  // Making the fixtures here also ties their removal to program exit through the static's
  // destructor.
  prepared();  // made before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  return 0;
}
