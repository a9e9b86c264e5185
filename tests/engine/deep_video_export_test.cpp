// 10-bit and HDR clips, made with ffmpeg and libx265: each becomes a
// corrected copy whose patches hold the correction of what ffmpeg makes of
// the source, and whose preview frames show the same colors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "color/curve.h"
#include "color/lattice.h"
#include "engine/engine.h"
#include "engine/video_export.h"
#include "engine/words.h"
#include "media/video.h"
#include "media/video_signal.h"
#include "tests/support/photo_files.h"
#include "tests/support/profiles.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Four flat patches of 64 x 64 in a 128 x 128 picture.
constexpr int kSide = 128;
// Patch colours in reading order: top left, top right, bottom left, bottom right. write_patches
// indexes them as (y / 64) * 2 + x / 64.
const std::array<std::array<std::uint8_t, 3>, 4> kColors = {
    {{190, 80, 60}, {60, 160, 110}, {70, 100, 190}, {200, 200, 200}}};

// Fills each 64 x 64 quarter with its flat colour and writes the picture as an RGB PNG.
void write_patches(const fs::path& png) {
  Image8 image(kSide, kSide, 3);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int c = 0; c < 3; ++c) image.at(y, x, c) = kColors[(y / 64) * 2 + x / 64][c];
  fixtures::write_bytes(png, fixtures::png_rgb(image));
}

// A 1 s clip of the patches, their values taken as the coded signal and
// tagged as `tags` say (no conversion: the tags are what the camera states).
void make_patch_clip(const fs::path& clip, const fs::path& png, const std::string& pix_fmt,
                     const std::vector<std::string>& tags) {
  // Loops the PNG at 12 frames per second for one second. The scale filter converts RGB to BT.2020
  // limited-range YUV in the chosen pixel format, and CRF 8 keeps coding loss small; the tags
  // appended afterwards only label the stream.
  std::vector<std::string> args = {"-loop",        "1",
                                   "-framerate",   "12",
                                   "-i",           png.string(),
                                   "-t",           "1",
                                   "-vf",          "scale=out_color_matrix=bt2020:out_range=tv,format=" + pix_fmt,
                                   "-c:v",         "libx265",
                                   "-x265-params", "log-level=error",
                                   "-crf",         "8"};
  args.insert(args.end(), tags.begin(), tags.end());
  testing::make_clip(clip, args);
}

// The first frame of a clip as 8-bit RGB, decoded by ffmpeg through `filters` (none: its own conversion).
Image8 first_frame(const fs::path& clip, const std::string& filters = {}) {
  TempDir dir;
  // Without filters, ffmpeg applies its own conversion to RGB, and that picture is the reference.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", clip.string()};
  if (!filters.empty()) argv.insert(argv.end(), {"-vf", filters});
  const fs::path raw = dir / "frame.rgb";
  argv.insert(argv.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  EXPECT_EQ(testing::run_program(argv), 0);
  const std::string bytes = testing::read_file(raw);
  // The frame must be kSide square: 128 * 128 * 3 = 49152 bytes. Any other size adds a failure and
  // returns the blank image.
  Image8 image(kSide, kSide, 3);
  if (bytes.size() != image.data.size()) {
    ADD_FAILURE() << "frame of " << bytes.size() << " bytes";
    return image;
  }
  std::copy(bytes.begin(), bytes.end(), image.data.begin());
  return image;
}

// Returns one line of bare values from ffprobe, separated by |, for the first video stream; the
// tests compare only its leading part.
std::string stream_facts(const fs::path& clip) {
  std::string out;
  testing::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,profile,pix_fmt,codec_tag_string,color_primaries,color_transfer,color_space",
                        "-of", "compact=p=0:nk=1", clip.string()},
                       &out);
  return out;
}

Image8 corrected(const Image8& image, const Profile& profile, const Adjustments& adjustments) {
  return apply_correction(image, plan(profile, adjustments));
}

// Largest difference over the patches' centres (16 x 16 each).
int patch_difference(const Image8& a, const Image8& b) {
  // Each patch's centre spans offsets 24 to 39 within its 64 pixels; for example, the bottom-right
  // patch uses rows and columns 88 to 103, away from the edges between colours.
  int worst = 0;
  for (int p = 0; p < 4; ++p)
    for (int y = (p / 2) * 64 + 24; y < (p / 2) * 64 + 40; ++y)
      for (int x = (p % 2) * 64 + 24; x < (p % 2) * 64 + 40; ++x)
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.at(y, x, c) - b.at(y, x, c)));
  return worst;
}

// One source clip: its pixel format and colour tags, the signal inspect_video should report, the
// expected start of the copy's ffprobe line, and the note video_copy_note should give.
struct ClipCase {
  const char* name;
  std::string pix_fmt;
  std::vector<std::string> tags;
  VideoSignal signal;
  std::string facts;  // codec, profile, tag, pixel format, matrix, transfer, primaries of the copy
  std::string note;
};

// For each clip and for both a 1D table and a 3D lattice profile, encode_video must produce a
// stream with the expected codec and tags whose patches match the test's own correction, and the
// corrected preview frames, within 4.
TEST(DeepVideoExport, TenBitAndHdrClipsBecomeCorrectedCopiesThatThePreviewShows) {
  // A 10-bit SDR source stays 10-bit HEVC, while both HDR sources become 8-bit H.264 tagged
  // BT.709.
  const ClipCase cases[] = {
      {"bt709_10bit.mov",
       "yuv420p10le",
       {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"},
       VideoSignal::SdrDeep,
       "hevc|Main 10|hvc1|yuv420p10le|bt709|bt709|bt709",
       ""},
      {"hlg.mov",
       "yuv420p10le",
       {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
       VideoSignal::Hdr,
       "h264|High|avc1|yuv420p|bt709|bt709|bt709",
       "HDR clip \u00b7 saved as SDR"},
      {"pq.mov",
       "yuv420p10le",
       {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"},
       VideoSignal::Hdr,
       "h264|High|avc1|yuv420p|bt709|bt709|bt709",
       "HDR clip \u00b7 saved as SDR"},
  };
  TempDir dir;
  write_patches(dir / "patches.png");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.name;
    make_patch_clip(source, dir / "patches.png", c.pix_fmt, c.tags);
    Analysis analysis;
    analysis.video = inspect_video(source);
    EXPECT_EQ(analysis.video->signal, c.signal);
    // Only HDR clips get the note; SDR clips give an empty string.
    EXPECT_EQ(video_copy_note(*analysis.video), c.note);
    for (const bool lattice : {false, true}) {
      SCOPED_TRACE(lattice ? "lattice" : "curve");
      analysis.profile = lattice ? fixtures::lattice_profile() : fixtures::table_profile();
      const Adjustments adjustments{1.0};
      // Each profile kind writes a copy under its own name, so the second run does not overwrite
      // the first.
      const fs::path copy = dir / (std::string(c.name) + (lattice ? ".3d" : ".1d") + ".corrected.mp4");
      encode_video(source, copy, analysis, plan(analysis.profile, adjustments), CancelToken{}, {});
      EXPECT_EQ(stream_facts(copy).substr(0, c.facts.size()), c.facts);

      // The reference: ffmpeg's own picture of the source (through the same
      // conversion to SDR for an HDR clip), corrected by the test. 8-bit
      // units; the copy's lossy coding and 4:2:0 chroma allow 4.
      const std::string conversion = sdr_conversion_filter(*analysis.video);
      // The reference passes the source through the same SDR conversion filter the export uses, so
      // both sides start from the same picture.
      const Image8 source_frame = first_frame(source, conversion);
      const Image8 expected = corrected(source_frame, analysis.profile, adjustments);
      const Image8 written = first_frame(copy);
      EXPECT_LE(patch_difference(written, expected), 4);
      // The correction changed the picture: the check above is not vacuous.
      EXPECT_GT(patch_difference(expected, source_frame), 8);

      // The preview: sampled frames corrected as the window corrects them.
      const std::vector<Image8> frames = sample_video(source, *analysis.video, CancelToken{});
      ASSERT_FALSE(frames.empty());
      // The first sampled frame, once corrected, must match the copy within the same 4 units.
      EXPECT_LE(patch_difference(corrected(frames.front(), analysis.profile, adjustments), written), 4);
    }
  }
}

// ffmpeg_command without an encoding equals the one with the default VideoInfo's encoding; it has
// 46 arguments, with the filter chain at index 17.
TEST(DeepVideoExport, TheCommandOfAnEightBitClipIsUnchangedAndTheOthersDifferOnlyWhereTheyMust) {
  const auto eight = ffmpeg_command("ffmpeg", VideoInput{"/proc/self/fd/3", "mov"}, LUT1D_FILTER, "/out.mp4");
  EXPECT_EQ(eight, ffmpeg_command("ffmpeg", VideoInput{"/proc/self/fd/3", "mov"}, LUT1D_FILTER, "/out.mp4",
                                  video_encoding(VideoInfo{})));
  ASSERT_EQ(eight.size(), 46u);

  VideoInfo deep;
  deep.signal = VideoSignal::SdrDeep;
  const auto ten =
      ffmpeg_command("ffmpeg", VideoInput{"/proc/self/fd/3", "mov"}, LUT1D_FILTER, "/out.mp4", video_encoding(deep));
  // The 10-bit chain converts to 16-bit planar RGB before the LUT and ends with the deep tail.
  EXPECT_EQ(ten[17], std::string("format=gbrp16le,") + LUT1D_FILTER + DEEP_VIDEO_FILTER_TAIL);
  const std::vector<std::string> x265 = {"-c:v",   "libx265", "-preset",      "medium",
                                         "-crf",   "20",      "-profile:v",   "main10",
                                         "-tag:v", "hvc1",    "-x265-params", "log-level=error"};
  // The twelve x265 settings begin right after the filter chain, at index 18.
  EXPECT_TRUE(std::equal(x265.begin(), x265.end(), ten.begin() + 18));
  // Everything after the encoder's settings is the 8-bit clip's.
  EXPECT_TRUE(std::equal(eight.begin() + 24, eight.end(), ten.begin() + 18 + static_cast<long>(x265.size())));

  VideoInfo hlg;
  hlg.signal = VideoSignal::Hdr;
  // These numbers reach the first zscale's tin, pin and min options unchanged.
  hlg.color = VideoColor{9, 18, 9, 1};
  const auto sdr =
      ffmpeg_command("ffmpeg", VideoInput{"/proc/self/fd/3", "mov"}, LUT3D_FILTER, "/out.mp4", video_encoding(hlg));
  ASSERT_EQ(sdr.size(), 46u);
  // The HDR chain linearises, tone-maps with hable and no desaturation into BT.709, then joins the
  // 16-bit path before the 3D LUT.
  EXPECT_EQ(sdr[17],
            "zscale=tin=18:pin=9:min=9:rin=tv:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
            "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=pc,format=gbrp16le," +
                std::string(LUT3D_FILTER) + VIDEO_FILTER_TAIL);
  // Every other argument, the encoder's included, is the 8-bit command's, so only the filter chain
  // sets HDR apart.
  for (std::size_t i = 0; i < eight.size(); ++i)
    if (i != 17) {
      EXPECT_EQ(sdr[i], eight[i]) << i;
    }
}

TEST(DeepVideoExport, TheReportSaysOnlyOfAnHdrClipThatItsCopyIsSdr) {
  TempDir dir;
  const std::vector<std::string> clip = {"-f",           "lavfi",
                                         "-i",           "testsrc=size=64x48:rate=10",
                                         "-t",           "1",
                                         "-c:v",         "libx265",
                                         "-x265-params", "log-level=error",
                                         "-pix_fmt",     "yuv420p10le"};
  auto tagged = [&](std::vector<std::string> tags) {
    std::vector<std::string> args = clip;
    args.insert(args.end(), tags.begin(), tags.end());
    return args;
  };
  testing::make_clip(dir / "hlg.mov",
                     tagged({"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"}));
  testing::make_clip(dir / "ten.mov",
                     tagged({"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}));
  Engine engine;
  const BatchReport report = engine.convert({dir / "hlg.mov", dir / "ten.mov"}, dir.path(), Adjustments{1.0}, {});
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files[0].status, FileStatus::Done) << report.files[0].error;
  EXPECT_EQ(report.files[1].status, FileStatus::Done) << report.files[1].error;
  const std::string json = testing::read_file(report.output / "report.json");
  const std::string member = "\"copy\": \"HDR clip \\u00b7 saved as SDR\"";  // JSON escapes the middle dot
  const auto at = json.find(member);
  ASSERT_NE(at, std::string::npos) << json;
  EXPECT_EQ(json.find(member, at + 1), std::string::npos) << "only the HDR clip's entry has it";
  // The note comes before the first mention of ten.mov, which places it in the HLG clip's entry,
  // the first file of the batch.
  EXPECT_LT(at, json.find("ten.mov")) << "in the HDR clip's entry";
}

// The clip is 20 s long, so cancelling at the first progress above zero stops the encode partway;
// the output folder must then be empty.
TEST(DeepVideoExport, CancellingAnHdrExportLeavesNothingBehind) {
  TempDir dir;
  const fs::path source = dir / "hlg.mov";
  testing::make_clip(source, {"-f",
                              "lavfi",
                              "-i",
                              "testsrc=size=640x360:rate=30",
                              "-t",
                              "20",
                              "-c:v",
                              "libx265",
                              "-x265-params",
                              "log-level=error",
                              "-preset",
                              "ultrafast",
                              "-pix_fmt",
                              "yuv420p10le",
                              "-color_primaries",
                              "bt2020",
                              "-color_trc",
                              "arib-std-b67",
                              "-colorspace",
                              "bt2020nc"});
  Analysis analysis;
  analysis.video = inspect_video(source);
  analysis.profile = fixtures::table_profile();
  CancelToken cancel;
  const fs::path copy = dir / "out" / "hlg.mov.corrected.mp4";
  fs::create_directories(copy.parent_path());
  EXPECT_THROW(encode_video(source, copy, analysis, plan(analysis.profile, Adjustments{1.0}), cancel,
                            [&](double fraction, const std::string&) {
                              // Cancels at the first report of real progress, so the encoder has
                              // already begun.
                              if (fraction > 0.0) cancel.set();
                            }),
               Cancelled);
  // Neither a partial copy nor any work file remains in the folder.
  EXPECT_TRUE(fs::is_empty(copy.parent_path()));
}

}  // namespace
}  // namespace fathomly
