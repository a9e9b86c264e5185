// What keeping a photo's metadata costs a 24 MP JPEG export (bound: 20 ms):
//  - save_photo of the same pixels with and without a camera's metadata (EXIF
//    with a thumbnail, an XMP packet with keywords and a develop history,
//    IPTC keywords), run side by side in every iteration; `extra_ms` is the
//    mean difference;
//  - the metadata steps alone (EXIF rewrite, XMP and IPTC preparation), which
//    the difference above measures through the noise of a full export.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "base/adjustments.h"
#include "base/cancel.h"
#include "engine/photo_export.h"
#include "media/exif.h"
#include "media/jpeg_writer.h"
#include "media/metadata.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int WIDTH = 6000;
constexpr int HEIGHT = 4000;
constexpr double LIMIT_MS = 20.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Profile table_profile() {
  Profile p;
  p.gains = {1.6, 0.85, 1.1};
  p.gamma = 1.1;
  p.black = 0.03;
  p.white = 0.92;
  return p;
}

// A blue-green scene with grain, so that the JPEG has a camera's size.
Image8 scene() {
  Image8 image(WIDTH, HEIGHT);
  std::uint32_t noise = 2463534242u;
  for (int y = 0; y < HEIGHT; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < WIDTH; ++x) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      const int grain = static_cast<int>(noise & 15) - 8;
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(30 + x * 60 / WIDTH + grain, 0, 255));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(90 + y * 90 / HEIGHT + grain, 0, 255));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(110 + (x + y) * 70 / (WIDTH + HEIGHT) + grain, 0, 255));
    }
  }
  return image;
}

Bytes camera_exif() {
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Brinvale";
  exif["Exif.Image.Model"] = "Depth One";
  // Upright, so that both exports do the same pixel work.
  exif["Exif.Image.Orientation"] = std::uint16_t{1};
  exif["Exif.Image.Artist"] = "A. Diver";
  exif["Exif.Image.Copyright"] = "Reef Trust";
  exif["Exif.Photo.DateTimeOriginal"] = "2026:07:14 09:41:07";
  exif["Exif.Photo.SubSecTimeOriginal"] = "250";
  exif["Exif.Photo.OffsetTimeOriginal"] = "+02:00";
  exif["Exif.Photo.LensModel"] = "Dome 12-24mm";
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
  exif["Exif.Photo.FNumber"] = Exiv2::URational(8, 1);
  exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t{400};
  exif["Exif.Photo.FocalLength"] = Exiv2::URational(12, 1);
  exif["Exif.Photo.PixelXDimension"] = std::uint32_t{WIDTH};
  exif["Exif.Photo.PixelYDimension"] = std::uint32_t{HEIGHT};
  exif["Exif.Photo.MakerNote"] = "0 1 2 3 4 5 6 7 8 9";
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
  exif["Exif.GPSInfo.GPSLatitude"] = "16/1 55/1 0/1";
  const Bytes thumbnail(12000, 0x55);
  Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  // The "Exif\0\0" header, then the block.
  Bytes block(6 + blob.size());
  std::memcpy(block.data(), "Exif\0\0", 6);
  std::copy(blob.begin(), blob.end(), block.begin() + 6);
  return block;
}

// A packet as a photo library leaves it: rating, keywords, place and a few
// hundred develop settings and history entries (about 30 KB).
std::string library_xmp() {
  Exiv2::XmpData xmp;
  xmp["Xmp.xmp.Rating"] = "5";
  Exiv2::XmpArrayValue subject(Exiv2::xmpBag);
  for (const char* word : {"reef", "turtle", "Red Sea", "wreck", "night dive"}) subject.read(word);
  xmp.add(Exiv2::XmpKey("Xmp.dc.subject"), &subject);
  xmp["Xmp.photoshop.City"] = "Hurghada";
  xmp["Xmp.tiff.Orientation"] = "1";
  xmp["Xmp.exif.PixelXDimension"] = std::to_string(WIDTH);
  xmp["Xmp.tiff.ImageWidth"] = std::to_string(WIDTH);
  xmp["Xmp.photoshop.Instructions"] = std::string(8000, 'i');
  Exiv2::XmpArrayValue history(Exiv2::xmpSeq);
  for (int i = 0; i < 200; ++i) history.read("saved " + std::to_string(i) + " by a photo library on 2026-07-14");
  xmp.add(Exiv2::XmpKey("Xmp.dc.description"), &history);
  std::string packet;
  Exiv2::XmpParser::encode(packet, xmp);
  return packet;
}

Bytes iptc_keywords() {
  Exiv2::IptcData iptc;
  for (const char* word : {"reef", "turtle", "Red Sea", "wreck", "night dive"}) {
    Exiv2::StringValue value(word);
    iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &value);
  }
  iptc["Iptc.Application2.ObjectName"] = "Green turtle";
  const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
  return Bytes(buf.pData_, buf.pData_ + buf.size_);
}

struct Fixtures {
  fs::path dir = fs::temp_directory_path() / ("fathomly-metadata-bench-" + std::to_string(::getpid()));
  fs::path plain = dir / "plain.jpg", tagged = dir / "tagged.jpg";
  Bytes exif = camera_exif();
  std::string xmp = library_xmp();
  Bytes iptc = iptc_keywords();

  Fixtures() {
    fs::create_directories(dir);
    const Image8 photo = scene();
    write_jpeg(plain, photo);
    ExtraMetadata extra;
    extra.xmp = xmp;
    extra.iptc = iptc;
    write_jpeg(tagged, photo, exif, {}, 95, extra);
  }
  ~Fixtures() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

// CPU time of every thread of the process: far less disturbed than the wall
// clock by other programs on a busy machine.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Run {
  double wall = 0, cpu = 0;
};

Run export_once(const fs::path& source, const fs::path& out) {
  const auto start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  save_photo(source, out, plan(table_profile(), Adjustments{1.0}), CancelToken(), {});
  const Run run{seconds_since(start), process_cpu_seconds() - cpu_start};
  std::error_code ignored;
  fs::remove(out, ignored);
  return run;
}

void BM_ExportWithMetadata(benchmark::State& state) {
  auto& f = fixtures();
  Run plain_total, tagged_total;
  bool plain_first = true;
  for (auto _ : state) {
    // Alternating the order evens out what the first run of a pair pays.
    Run plain, tagged;
    if (plain_first) {
      plain = export_once(f.plain, f.dir / "out.jpg");
      tagged = export_once(f.tagged, f.dir / "out.jpg");
    } else {
      tagged = export_once(f.tagged, f.dir / "out.jpg");
      plain = export_once(f.plain, f.dir / "out.jpg");
    }
    plain_first = !plain_first;
    plain_total.wall += plain.wall, plain_total.cpu += plain.cpu;
    tagged_total.wall += tagged.wall, tagged_total.cpu += tagged.cpu;
    state.SetIterationTime(tagged.wall);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = 1000 * plain_total.wall / n;
  state.counters["extra_ms"] = 1000 * (tagged_total.wall - plain_total.wall) / n;
  state.counters["extra_cpu_ms"] = 1000 * (tagged_total.cpu - plain_total.cpu) / n;
  state.counters["limit_ms"] = LIMIT_MS;
}

void BM_MetadataSteps(benchmark::State& state) {
  auto& f = fixtures();
  const Bytes xmp(f.xmp.begin(), f.xmp.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_exif_for_upright_copy(f.exif, WIDTH, HEIGHT));
    const auto prepared = prepare_xmp(xmp, WIDTH, HEIGHT);
    benchmark::DoNotOptimize(prepared);
    if (prepared) benchmark::DoNotOptimize(fit_xmp(*prepared, JPEG_XMP_LIMIT));
    benchmark::DoNotOptimize(prepare_iptc(f.iptc));
  }
  state.counters["xmp_KiB"] = static_cast<double>(f.xmp.size()) / 1024;
  state.counters["limit_ms"] = LIMIT_MS;
}

BENCHMARK(BM_ExportWithMetadata)
    ->Name("save_photo/jpeg/with_metadata")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(BM_MetadataSteps)->Name("metadata/steps")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fathomly

BENCHMARK_MAIN();
