// What phones and action cameras record, each export measured beside its
// floor in the same run, alternating which goes first:
//  - save_photo of a 12 MP HEIC (Display P3 profile, as an iPhone stores it,
//    and without a profile) against libheif's decode plus the quality-95
//    4:4:4 JPEG encode of the decoded pixels: goal at most 1.3 x;
//  - encode_video of a 2 s 3840 x 2160 10-bit HEVC clip against the ffmpeg
//    program transcoding it alone with the same encoder settings (libx265
//    Main 10, medium, CRF 20), no correction: goal at most 1.1 x;
//  - encode_video of a 3 s 1920 x 1080 HLG clip against the ffmpeg program
//    doing the same tone mapping and the same H.264 encode alone, no
//    correction: goal at most 1.1 x.
// The machine may be shared, so CPU seconds are reported beside wall seconds.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/child_timing.h"
#include "bench/floor_jpeg.h"
#include "engine/photo_export.h"
#include "engine/video_export.h"
#include "media/video.h"
#include "media/video_signal.h"
#include "platform/utf8_path.h"
#include "tests/support/heif_files.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/profiles.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace fathomly;
using namespace fathomly::bench;

// A photo-like 16-bit picture: smooth gradients with fine noise.
Image16 scene(int width, int height) {
  Image16 image(width, height, 3);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-1500, 1500);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double base[3] = {6000 + 20000 * u * (1 - v), 26000 + 18000 * v, 30000 + 15000 * (1 - v)};
      for (int c = 0; c < 3; ++c)
        image.at(y, x, c) = static_cast<std::uint16_t>(std::clamp(base[c] + noise(random), 0.0, 65535.0));
    }
  return image;
}

cmsHPROFILE display_p3() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return profile;
}

// Media made once per run in a temporary folder.
class Fixture {
 public:
  Fixture() {
    std::fprintf(stderr, "Making a 12 MP HEIC (twice), a 2 s 4K 10-bit clip and a 3 s 1080p HLG clip...\n");
    const Image16 picture = scene(4032, 3024);
    fixtures::HeifSpec plain;
    plain.quality = 85;
    fixtures::write_bytes(heic(false), fixtures::heif_bytes(picture, std::nullopt, plain));
    fixtures::HeifSpec p3 = plain;
    p3.icc = fixtures::save_profile(display_p3());
    fixtures::write_bytes(heic(true), fixtures::heif_bytes(picture, std::nullopt, p3));
    const std::vector<std::string> make = {"/usr/bin/env", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel",
                                           "error",        "-y",     "-f",           "lavfi",    "-i"};
    auto clip = [&](const std::string& source, const std::vector<std::string>& rest, const fs::path& out) {
      std::vector<std::string> argv = make;
      argv.push_back(source);
      argv.insert(argv.end(), rest.begin(), rest.end());
      argv.push_back(out.string());
      run_quietly(argv);
    };
    clip("testsrc2=size=3840x2160:rate=30",
         {"-t", "2", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt",
          "yuv420p10le", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"},
         ten_bit());
    clip("testsrc2=size=1920x1080:rate=30",
         {"-t", "3", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt",
          "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
         hlg());
  }
  fs::path heic(bool profiled) const { return dir_ / (profiled ? "p3.heic" : "plain.heic"); }
  fs::path ten_bit() const { return dir_ / "ten.mov"; }
  fs::path hlg() const { return dir_ / "hlg.mov"; }
  fs::path scratch(const std::string& name) const {
    const fs::path p = dir_ / "out" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }

 private:
  fathomly::testing::TempDir dir_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// ------------------------------------------------------------ HEIC

// The floor: libheif decodes the primary image to 8-bit RGB, and the decoded
// pixels are encoded as the photo exporter's JPEG is.
void heif_decode_and_jpeg(const fs::path& source, const fs::path& target) {
  const std::string bytes = fathomly::testing::read_file(source);
  heif_context* context = heif_context_alloc();
  heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
  heif_image_handle* handle = nullptr;
  heif_context_get_primary_image_handle(context, &handle);
  heif_image* image = nullptr;
  const heif_error error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
  if (error.code != heif_error_Ok) throw std::runtime_error(error.message);
  bench::FloorPixels pixels;
  pixels.width = static_cast<unsigned>(heif_image_get_width(image, heif_channel_interleaved));
  pixels.height = static_cast<unsigned>(heif_image_get_height(image, heif_channel_interleaved));
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  pixels.rgb.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 3);
  for (unsigned y = 0; y < pixels.height; ++y)
    std::copy_n(plane + static_cast<std::size_t>(y) * stride, pixels.width * 3,
                pixels.rgb.data() + static_cast<std::size_t>(y) * pixels.width * 3);
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
  bench::floor_encode_jpeg(pixels, target);
}

void BM_HeicExportVsDecodeAndJpegEncode(benchmark::State& state) {
  const bool profiled = state.range(0) == 1;
  const Profile profile = fixtures::table_profile();
  CancelToken cancel;
  Timing ours, floor;
  int n = 0;
  for (auto _ : state) {
    const fs::path out = fixture().scratch("heic");
    const auto run_ours = [&] {
      ours = ours + timed([&] {
               save_photo(fixture().heic(profiled), out / "a.heic.corrected.jpg", plan(profile, Adjustments{}), cancel,
                          {});
             });
    };
    const auto run_floor = [&] {
      floor = floor + timed([&] { heif_decode_and_jpeg(fixture().heic(profiled), out / "floor.jpg"); });
    };
    if (n++ % 2 == 0) {
      run_floor();
      run_ours();
    } else {
      run_ours();
      run_floor();
    }
    state.SetIterationTime(ours.wall / n);
  }
  state.counters["export_s"] = ours.wall / n;
  state.counters["floor_s"] = floor.wall / n;
  state.counters["ratio"] = ours.wall / floor.wall;
  state.counters["cpu_ratio"] = ours.cpu / floor.cpu;
  state.counters["goal"] = 1.3;
  state.SetLabel(profiled ? "Display P3 profile" : "no profile");
}

// ------------------------------------------------------------ video

// ffmpeg alone: the export's own command with ffmpeg's pass-through filter
// ("null") in place of the correction, so the same input, mapping, color
// conversion before the correction (none, or the tone mapping), tail and
// encoder settings; without its progress output.
std::vector<std::string> ffmpeg_without_correction(const fs::path& source, const VideoInfo& info,
                                                   const fs::path& output) {
  std::vector<std::string> argv = ffmpeg_command(ffmpeg_executable(), VideoInput{platform::to_utf8(source), "mov"},
                                                 "null", output, video_encoding(info));
  argv.erase(argv.end() - 4, argv.end() - 1);  // "-progress", "pipe:1", "-nostats"
  return argv;
}

void BM_VideoExportVsFfmpegAlone(benchmark::State& state) {
  const bool hdr = state.range(0) == 1;
  const fs::path source = hdr ? fixture().hlg() : fixture().ten_bit();
  Analysis analysis;
  analysis.video = inspect_video(source);
  analysis.profile = fixtures::table_profile();
  CancelToken cancel;
  Timing ours, alone;
  int n = 0;
  for (auto _ : state) {
    const fs::path out = fixture().scratch("video");
    const auto run_ours = [&] {
      ours = ours + timed([&] {
               encode_video(source, out / "clip.mp4", analysis, plan(analysis.profile, Adjustments{1.0}), cancel, {});
             });
    };
    const auto run_alone = [&] {
      alone =
          alone + timed([&] { run_quietly(ffmpeg_without_correction(source, *analysis.video, out / "alone.mp4")); });
    };
    if (n++ % 2 == 0) {
      run_alone();
      run_ours();
    } else {
      run_ours();
      run_alone();
    }
    state.SetIterationTime(ours.wall / n);
  }
  state.counters["encode_s"] = ours.wall / n;
  state.counters["ffmpeg_s"] = alone.wall / n;
  state.counters["ratio"] = ours.wall / alone.wall;
  state.counters["cpu_ratio"] = ours.cpu / alone.cpu;
  state.counters["goal"] = 1.1;
  state.SetLabel(hdr ? "1080p HLG to SDR H.264" : "4K 10-bit to 10-bit HEVC");
}

}  // namespace

BENCHMARK(BM_HeicExportVsDecodeAndJpegEncode)->Arg(1)->Arg(0)->Iterations(4)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_VideoExportVsFfmpegAlone)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
