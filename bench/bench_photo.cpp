// Photo and RAW input on 24-megapixel material, each figure against its floor
// measured in the same run, interleaved so that both see the same load:
// - load_photo of a 6000 x 4000 JPEG: at most 1.15 x libjpeg-turbo's decode
//   alone; with an embedded profile at most 1.6 x the decode of that file;
// - thumbnail of the decoded photo: at most 0.5 x the decode;
// - the preview frame through the JPEG preview path (profile embedded): at
//   most 1.0 x the full decode;
// - peak memory of load_photo + thumbnail: at most 2.5 x the decoded image;
// - load_raw of a 6000 x 4000 DNG: at most 1.1 x LibRaw's own open_buffer,
//   unpack, dcraw_process and dcraw_make_mem_image.
// Reference figures beside them: the decode at 1/4 scale and one Little CMS
// transform of the whole image on one thread.
#include <benchmark/benchmark.h>
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <lcms2.h>
#include <libraw/libraw.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "media/photo.h"
#include "media/raw.h"
#include "media/sample_media.h"
#include "media/thumbnail.h"
#include "tests/support/exif_blocks.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace fixtures = fathomly::fixtures;
using fixtures::Bytes;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of the whole process, helper threads included: on a machine shared
// with other work, a steadier comparison than wall time, reported beside it.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Photographic-looking content: broad gradients, a few hard edges and sensor
// noise, so that the entropy-coded data is as dense as a camera's at quality 92.
fathomly::Image8 photo_pixels() {
  fathomly::Image8 image(kWidth, kHeight);
  std::mt19937 random(17);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < kWidth; ++x) {
      const int noise = static_cast<int>(random() % 25) - 12;
      const bool rock = ((x / 700) + (y / 500)) % 3 == 0;
      const int base[3] = {20 + 90 * y / kHeight + (rock ? 60 : 0), 80 + 100 * x / kWidth,
                           110 + 80 * (x + y) / (kWidth + kHeight)};
      for (int c = 0; c < 3; ++c)
        row[static_cast<std::size_t>(x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise, 0, 255));
    }
  }
  return image;
}

class Material {
 public:
  Material() {
    std::fprintf(stderr, "Making 6000x4000 JPEGs and a 6000x4000 DNG...\n");
    profile_ = fixtures::wide_gamut_profile();
    const fathomly::Image8 pixels = photo_pixels();
    fixtures::write_bytes(plain(), fixtures::jpeg_bytes(pixels, {.quality = 92}));
    fixtures::write_bytes(profiled(), fixtures::jpeg_bytes(pixels, {.quality = 92, .icc = profile_}));
    fixtures::write_bytes(
        turned(),
        fixtures::jpeg_bytes(pixels, {.quality = 92, .exif = fixtures::orientation_exif(6, false), .icc = profile_}));
    fathomly::create_synthetic_dng(dng(), kWidth, kHeight);
  }
  fs::path plain() const { return dir_ / "plain.jpg"; }
  fs::path profiled() const { return dir_ / "profiled.jpg"; }
  fs::path turned() const { return dir_ / "turned.jpg"; }  // profile and Orientation 6
  fs::path dng() const { return dir_ / "large.dng"; }
  const Bytes& profile() const { return profile_; }

 private:
  fathomly::testing::TempDir dir_;
  Bytes profile_;
};

const Material& material() {
  static const Material instance;
  return instance;
}

// The floor: libjpeg-turbo alone reading the same file into RGB rows at
// `eighths` / 8 of full size.
std::size_t libjpeg_decode(const fs::path& path, int eighths = 8) {
  const Bytes file = fixtures::read_bytes(path);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = static_cast<unsigned>(eighths);
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 3;
  std::vector<std::uint8_t> pixels(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    for (int i = 0; i < 16; ++i)
      rows[i] = pixels.data() + stride * std::min<std::size_t>(cinfo.output_height - 1, cinfo.output_scanline + i);
    jpeg_read_scanlines(&cinfo, rows, 16);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  benchmark::DoNotOptimize(pixels.data());
  return pixels.size();
}

// Wall and process CPU seconds, summed over the iterations.
struct Timing {
  double wall = 0, cpu = 0;
  template <class F>
  double add(F&& step) {
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    step();
    cpu += cpu_seconds() - cpu_start;
    const double once = seconds_since(start);
    wall += once;
    return once;
  }
};

void report(benchmark::State& state, const std::string& ours_name, const Timing& ours, const Timing& floor,
            double limit) {
  const double n = static_cast<double>(state.iterations());
  state.counters[ours_name] = ours.wall / n;
  state.counters["decode_s"] = floor.wall / n;
  state.counters["ratio"] = ours.wall / floor.wall;
  state.counters["ratio_max"] = limit;
  state.counters[ours_name.substr(0, ours_name.size() - 2) + "_cpu_s"] = ours.cpu / n;
  state.counters["decode_cpu_s"] = floor.cpu / n;
  if (ours.wall / floor.wall > limit) state.SetLabel("ABOVE FLOOR LIMIT");
}

void BM_LoadPhoto24MP(benchmark::State& state) {
  const fs::path path = material().plain();
  Timing ours, floor;
  for (auto _ : state) {
    floor.add([&] { libjpeg_decode(path); });
    state.SetIterationTime(ours.add([&] {
      auto loaded = fathomly::load_photo(path);
      benchmark::DoNotOptimize(loaded.photo.data.data());
    }));
  }
  report(state, "load_s", ours, floor, 1.15);
}
BENCHMARK(BM_LoadPhoto24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_LoadPhoto24MPWithProfile(benchmark::State& state) {
  const fs::path path = material().profiled();
  Timing ours, floor;
  for (auto _ : state) {
    floor.add([&] { libjpeg_decode(path); });
    state.SetIterationTime(ours.add([&] {
      auto loaded = fathomly::load_photo(path);
      benchmark::DoNotOptimize(loaded.photo.data.data());
    }));
  }
  report(state, "load_s", ours, floor, 1.6);
}
BENCHMARK(BM_LoadPhoto24MPWithProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Thumbnail24MP(benchmark::State& state) {
  const fs::path path = material().plain();
  const fathomly::Image8 photo = fathomly::load_photo(path).photo;
  Timing ours, floor;
  for (auto _ : state) {
    floor.add([&] { libjpeg_decode(path); });
    state.SetIterationTime(ours.add([&] {
      auto frame = fathomly::thumbnail(photo);
      benchmark::DoNotOptimize(frame.data.data());
    }));
  }
  report(state, "thumbnail_s", ours, floor, 0.5);
}
BENCHMARK(BM_Thumbnail24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_PreviewFrame24MPWithProfile(benchmark::State& state) {
  const fs::path path = material().profiled();
  Timing ours, floor;
  for (auto _ : state) {
    floor.add([&] { libjpeg_decode(path); });
    state.SetIterationTime(ours.add([&] {
      auto frame = fathomly::thumbnail(fathomly::load_photo_for_preview(path).photo);
      benchmark::DoNotOptimize(frame.data.data());
    }));
  }
  report(state, "preview_s", ours, floor, 1.0);
}
BENCHMARK(BM_PreviewFrame24MPWithProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Reference figures: the DCT-domain decode at 1/4 and one single-threaded
// Little CMS transform of the whole image from the embedded profile.
void BM_ReferenceQuarterDecodeAndTransform(benchmark::State& state) {
  const fs::path path = material().plain();
  const fathomly::Image8 photo = fathomly::load_photo(path).photo;
  const Bytes& icc = material().profile();
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  std::vector<std::uint8_t> converted(photo.data.size());
  double quarter = 0, transform = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    libjpeg_decode(path, 2);
    quarter += seconds_since(start);
    start = Clock::now();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsDoTransform(t, photo.data.data(), converted.data(), static_cast<cmsUInt32Number>(photo.pixel_count()));
    cmsDeleteTransform(t);
    const double once = seconds_since(start);
    transform += once;
    state.SetIterationTime(once);
  }
  cmsCloseProfile(out);
  cmsCloseProfile(in);
  const double n = static_cast<double>(state.iterations());
  state.counters["quarter_decode_s"] = quarter / n;
  state.counters["lcms_one_thread_s"] = transform / n;
}
BENCHMARK(BM_ReferenceQuarterDecodeAndTransform)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// Resident-set high-water mark in bytes (Linux: VmHWM / VmRSS of /proc/self/status).
std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(std::strlen(field)))) * 1024;
  return 0;
}

// Plain (0) or with a profile and Orientation 6 (1), the case that holds two
// full-size images at once.
void BM_PeakMemoryLoadAndThumbnail(benchmark::State& state) {
  const fs::path path = state.range(0) == 0 ? material().plain() : material().turned();
  // Large blocks go straight back to the system when freed, so that the
  // high-water mark measures this step alone.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  double worst = 0;
  for (auto _ : state) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current resident size
    const std::size_t before = status_bytes("VmRSS:");
    {
      auto loaded = fathomly::load_photo(path);
      auto frame = fathomly::thumbnail(loaded.photo);
      benchmark::DoNotOptimize(frame.data.data());
    }
    const std::size_t peak = status_bytes("VmHWM:");
    worst = std::max(worst, static_cast<double>(peak - before));
  }
  const double decoded = static_cast<double>(kWidth) * kHeight * 3;
  state.counters["peak_MB"] = worst / 1e6;
  state.counters["decoded_MB"] = decoded / 1e6;
  state.counters["ratio"] = worst / decoded;
  state.counters["ratio_max"] = 2.5;
  if (worst / decoded > 2.5) state.SetLabel("ABOVE FLOOR LIMIT");
}
BENCHMARK(BM_PeakMemoryLoadAndThumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// LibRaw alone with the same output parameters, from a buffer already in memory.
void libraw_alone(const Bytes& file) {
  auto raw = std::make_unique<LibRaw>(0);
  raw->open_buffer(const_cast<std::uint8_t*>(file.data()), file.size());
  raw->unpack();
  auto& p = raw->imgdata.params;
  p.use_camera_wb = 1;
  p.use_auto_wb = 0;
  p.output_color = 1;
  p.output_bps = 16;
  p.no_auto_bright = 1;
  p.gamm[0] = 1.0 / 2.4;
  p.gamm[1] = 12.92;
  raw->dcraw_process();
  int code = 0;
  libraw_processed_image_t* image = raw->dcraw_make_mem_image(&code);
  benchmark::DoNotOptimize(image);
  LibRaw::dcraw_clear_mem(image);
}

void BM_LoadRaw24MP(benchmark::State& state) {
  const fs::path path = material().dng();
  const Bytes file = fixtures::read_bytes(path);
  fathomly::CancelToken token;
  double ours = 0, floor = 0, ours_cpu = 0, floor_cpu = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    double cpu = cpu_seconds();
    libraw_alone(file);
    floor_cpu += cpu_seconds() - cpu;
    floor += seconds_since(start);
    start = Clock::now();
    cpu = cpu_seconds();
    auto image = fathomly::load_raw(path, token);
    ours_cpu += cpu_seconds() - cpu;
    const double once = seconds_since(start);
    benchmark::DoNotOptimize(image.data.data());
    ours += once;
    state.SetIterationTime(once);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_raw_s"] = ours / n;
  state.counters["libraw_s"] = floor / n;
  state.counters["ratio"] = ours / floor;
  state.counters["ratio_max"] = 1.1;
  state.counters["load_raw_cpu_s"] = ours_cpu / n;
  state.counters["libraw_cpu_s"] = floor_cpu / n;
  state.counters["cpu_ratio"] = ours_cpu / floor_cpu;
  if (ours / floor > 1.1) state.SetLabel("ABOVE FLOOR LIMIT");
}
BENCHMARK(BM_LoadRaw24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
