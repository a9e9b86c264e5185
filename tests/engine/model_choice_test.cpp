// The choice of correction model through the engine: the assessment holds both
// models' corrections, the preview and the photo, RAW and video copies use the
// chosen one, and only the physical model is named in the report.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "color/curve.h"
#include "color/lattice.h"
#include "color/srgb.h"
#include "engine/engine.h"
#include "engine/json.h"
#include "engine/report.h"
#include "engine/video_export.h"
#include "engine/words.h"
#include "media/photo.h"
#include "media/png_writer.h"
#include "media/raw.h"
#include "media/sample_media.h"
#include "media/tiff_writer.h"
#include "media/video.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Rgb = std::array<int, 3>;

const Adjustments kPhysical{1.0, 0.0, 0.0, Model::Physical};

// Vertical stripes of the given colors with a little deterministic noise.
Image8 stripes(const std::vector<Rgb>& colors, int width, int height) {
  Image8 image(static_cast<int>(colors.size()) * width, height);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-2, 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int k = 0; k < 3; ++k)
        image.at(y, x, k) = static_cast<std::uint8_t>(std::clamp(colors[x / width][k] + noise(rng), 0, 255));
  return image;
}

Image8 flat(int w, int h, Rgb c) {
  Image8 image(w, h);
  for (std::size_t i = 0; i < image.pixel_count(); ++i)
    for (int k = 0; k < 3; ++k) image.data[3 * i + k] = static_cast<std::uint8_t>(c[k]);
  return image;
}

// Skin, foliage, sky, primaries and neutrals, as a chart shows them in air.
const std::vector<Rgb> kChart = {{115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {214, 126, 44},
                                 {80, 91, 166},   {193, 90, 99},   {157, 188, 64}, {56, 61, 150},   {70, 148, 73},
                                 {175, 54, 60},   {231, 199, 31},  {8, 133, 161},  {243, 243, 242}, {200, 200, 200},
                                 {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52},    {30, 30, 30}};

std::vector<Rgb> greys() {
  std::vector<Rgb> out;
  for (int v = 20; v <= 245; v += 15) out.push_back({v, v, v});
  return out;
}

// The chart 6 m deep in clear blue water: each channel attenuated by its own
// transmission and veiled by the water's light, in linear light.
Image8 underwater_chart() {
  const double beta[3] = {0.40, 0.07, 0.045}, veil[3] = {0.007, 0.10, 0.35}, d = 6.0;
  std::vector<Rgb> seen;
  for (const Rgb& c : kChart) {
    Rgb s{};
    for (int k = 0; k < 3; ++k) {
      const double t = std::exp(-beta[k] * d);
      s[k] =
          static_cast<int>(std::lround(255.0 * linear_to_srgb(srgb_to_linear(c[k] / 255.0) * t + veil[k] * (1 - t))));
    }
    seen.push_back(s);
  }
  return stripes(seen, 6, 80);
}

std::array<double, 3> channel_means(const Image8& image) {
  std::array<double, 3> sum{};
  for (std::size_t i = 0; i < image.pixel_count(); ++i)
    for (int k = 0; k < 3; ++k) sum[k] += image.data[3 * i + k];
  for (double& v : sum) v /= static_cast<double>(image.pixel_count());
  return sum;
}

double largest_difference(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

class ModelChoice : public ::testing::Test {
 protected:
  TempDir dir;
  Engine engine;
  CancelToken cancel;
  fs::path folder() const { return dir / "dive"; }
  void SetUp() override { fs::create_directories(folder()); }
};

TEST_F(ModelChoice, ThePhysicalCopyOfAnUnderwaterPhotoIsWarmerThanTheStandardAndOnlyItsReportNamesTheModel) {
  const fs::path photo = folder() / "reef.png";
  write_png(photo, underwater_chart());

  const BatchReport standard = engine.convert({photo}, folder(), Adjustments{}, cancel);
  const BatchReport physical = engine.convert({photo}, folder(), kPhysical, cancel);
  ASSERT_EQ(physical.files.at(0).status, FileStatus::Done) << physical.files.at(0).error;
  const Image8 source = load_photo(photo).photo;
  const Image8 gentle = load_photo(*standard.files.at(0).output).photo;
  const Image8 strong = load_photo(*physical.files.at(0).output).photo;
  EXPECT_NE(strong, gentle);
  // The water took red and added blue: the physical model gives red back and
  // takes the veil away, further than the gentle model does.
  const auto in = channel_means(source), soft = channel_means(gentle), out = channel_means(strong);
  EXPECT_GT(out[0], soft[0] + 10.0);
  EXPECT_GT(out[0], in[0] + 20.0);
  EXPECT_LT(out[2], in[2]);

  // report.json as written: "model" right after "contrast" and each file's
  // physical correction beside its profile, for the physical model only.
  const Json gentle_report = Json::parse(testing::read_file(standard.output / "report.json"));
  const Json strong_report = Json::parse(testing::read_file(physical.output / "report.json"));
  EXPECT_FALSE(gentle_report.contains("model"));
  EXPECT_FALSE(gentle_report.at("files").as_array().at(0).contains("physical"));
  EXPECT_EQ(strong_report.at("model").as_string(), "physical");
  const auto& members = strong_report.as_object();
  const auto at = [&](const char* key) {
    return std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
  };
  EXPECT_EQ(at("model") - at("contrast"), 1);
  const Json& entry = strong_report.at("files").as_array().at(0);
  EXPECT_EQ(entry.at("profile"), gentle_report.at("files").as_array().at(0).at("profile"));
  const Json& water = entry.at("physical");
  EXPECT_EQ(water.at("confidence").as_string(), "Good");
  EXPECT_EQ(water.at("warning").as_string(), "");
  EXPECT_EQ(water.at("verdict").as_string(), "");  // the gate found water: nothing to explain
  EXPECT_EQ(water.at("amount").as_double(), 1.0);
  EXPECT_GT(water.at("gains").as_array().at(0).as_double(), water.at("gains").as_array().at(2).as_double());
}

TEST_F(ModelChoice, ThePhysicalPreviewIsWhatThePhysicalPhotoExportWrites) {
  const fs::path photo = folder() / "reef.png";
  write_png(photo, underwater_chart());
  for (const Adjustments& adjustments :
       {kPhysical, Adjustments{0.6, 0.5, 0.3, Model::Physical}, Adjustments{1.4, 1.0, -0.4, Model::Physical}}) {
    SCOPED_TRACE(adjustments.strength);
    const PreviewResult preview = engine.preview(photo, adjustments, cancel);
    ASSERT_EQ(preview.analysis->preview, load_photo(photo).photo);  // small enough to be previewed whole
    const BatchReport report = engine.convert({photo}, folder(), adjustments, cancel);
    ASSERT_EQ(report.files.at(0).status, FileStatus::Done) << report.files.at(0).error;
    EXPECT_EQ(load_photo(*report.files.at(0).output).photo, preview.after);
    EXPECT_NE(preview.after,
              apply_correction(preview.analysis->preview,
                               plan(preview.analysis->profile,
                                    Adjustments{adjustments.strength, adjustments.recovery, adjustments.contrast})));
  }
}

TEST_F(ModelChoice, AVideoIsConvertedThroughThePhysicalLattice) {
  const fs::path still = dir / "still.png";
  write_png(still, underwater_chart());
  const fs::path clip = folder() / "clip.mkv";
  testing::make_clip(clip,
                     {"-loop", "1", "-i", still.string(), "-t", "1", "-r", "6", "-c:v", "ffv1", "-pix_fmt", "bgr0"});
  const AnalysisPtr analysis = engine.analyze(clip, cancel);
  ASSERT_TRUE(analysis->video.has_value());
  ASSERT_GT(analysis->profile.physical.water.amount, 0.0);

  const auto expected = [&](const Adjustments& a) {
    return channel_means(apply_correction(analysis->preview, plan(analysis->profile, a)));
  };
  // The two models must be told apart well beyond the encoder's loss.
  ASSERT_GT(largest_difference(expected(kPhysical), expected(Adjustments{})), 15.0);
  for (const Adjustments& adjustments : {kPhysical, Adjustments{}}) {
    const fs::path output = dir / (adjustments.model == Model::Physical ? "physical.mp4" : "standard.mp4");
    encode_video(clip, output, *analysis, plan(analysis->profile, adjustments), cancel, {});
    const std::vector<Image8> frames = sample_video(output, inspect_video(output), cancel);
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(largest_difference(channel_means(frames[frames.size() / 2]), expected(adjustments)), 4.0)
        << (adjustments.model == Model::Physical ? "physical" : "standard");
  }
}

// The compressed strips of a TIFF, joined: its image data exactly as written.
std::vector<std::uint8_t> tiff_strips(const fs::path& path) {
  std::vector<std::uint8_t> out;
  TIFF* tiff = TIFFOpen(path.string().c_str(), "r");
  if (!tiff) return out;
  for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip) {
    const tmsize_t size = TIFFRawStripSize(tiff, strip);
    if (size <= 0) break;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    if (TIFFReadRawStrip(tiff, strip, out.data() + at, size) != size) out.clear();
  }
  TIFFClose(tiff);
  return out;
}

TEST_F(ModelChoice, ARawPhotosSixteenBitSamplesGoThroughThePhysicalLattice) {
  const fs::path source = folder() / "dive.dng";
  create_sample_dng(source);
  const AnalysisPtr analysis = engine.analyze(source, cancel);
  const Image16 developed = load_raw(source, cancel);
  const Image16 expected = apply_cube(developed, make_recovery_cube(plan(analysis->profile, kPhysical)));
  ASSERT_NE(expected, apply_table(developed, quantize_lut<std::uint16_t>(make_lut(plan(analysis->profile)))));

  const BatchReport report = engine.convert({source}, folder(), kPhysical, cancel);
  ASSERT_EQ(report.files.at(0).status, FileStatus::Done) << report.files.at(0).error;
  write_tiff16_serial(dir / "reference.tif", expected, srgb_icc_profile());
  const auto strips = tiff_strips(*report.files.at(0).output);
  EXPECT_FALSE(strips.empty());
  EXPECT_TRUE(strips == tiff_strips(dir / "reference.tif"));
}

// Frames with nothing to correct, too flat to judge or partly transparent go
// through the whole pipeline with no visible change, and the physical model's
// assessment says so as the standard one would.
TEST_F(ModelChoice, FlatNeutralAndTransparentPhotosComeThroughThePhysicalModelAsTheyAre) {
  const char* const kFewColors = "Few distinct colors detected; check the preview before exporting.";
  // A grey chart whose hidden part is deep blue water: only the chart counts.
  Image8 with_water = stripes(greys(), 8, 40);
  Image8 alpha(with_water.width, with_water.height, 1);
  for (int y = 0; y < with_water.height; ++y)
    for (int x = 0; x < with_water.width; ++x) {
      const bool hidden = y >= with_water.height / 2;
      alpha.at(y, x, 0) = hidden ? 0 : 255;
      if (hidden) {
        with_water.at(y, x, 0) = static_cast<std::uint8_t>(5 + x % 7);
        with_water.at(y, x, 1) = static_cast<std::uint8_t>(60 + x % 40);
        with_water.at(y, x, 2) = static_cast<std::uint8_t>(120 + x % 60);
      }
    }
  write_png(folder() / "transparent.png", with_water, alpha);
  struct Case {
    const char* name;
    Image8 pixels;  // written as name.png unless empty
    const char* confidence;
    std::string warning;
  };
  const Case cases[] = {
      {"black", flat(40, 30, {0, 0, 0}), "Limited", kFewColors},
      {"white", flat(40, 30, {255, 255, 255}), "Limited", kFewColors},
      {"grey", flat(40, 30, {128, 128, 128}), "Limited", kFewColors},
      {"sea blue", flat(40, 30, {20, 90, 160}), "Limited", kFewColors},
      {"grey chart in air", stripes(greys(), 8, 30), "Good", ""},
      {"chart in air", stripes(kChart, 6, 30), "Good", ""},
      {"transparent", Image8{}, "Good", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder() / (std::string(c.name) + ".png");
    if (!c.pixels.data.empty()) write_png(file, c.pixels);
    const PreviewResult preview = engine.preview(file, kPhysical, cancel);
    const WaterModel& physical = preview.analysis->profile.physical;
    EXPECT_EQ(physical.water, WaterProfile{});
    EXPECT_EQ(to_text(physical.confidence), c.confidence);
    EXPECT_EQ(physical.warning, c.warning);
    const Image8& before = preview.analysis->preview;
    ASSERT_EQ(preview.after.data.size(), before.data.size());
    for (std::size_t i = 0; i < before.data.size(); ++i)
      ASSERT_LE(std::abs(preview.after.data[i] - before.data[i]), 1) << "sample " << i;
  }
}

}  // namespace
}  // namespace fathomly
