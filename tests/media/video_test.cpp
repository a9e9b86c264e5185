/*
 * Checks the video layer against real clips that FFmpeg's command line writes into a temporary
 * directory: make_clip takes the argument vectors built here from lavfi sources plus encoder
 * flags. Most tests then call inspect_video for a VideoInfo and pass it to sample_video, which
 * returns the preview frames. Some tests patch box bytes in the written MP4 or MOV to state sizes
 * or durations the encoder would not write. Others swap files under an opened name or plant
 * playlists and special files, to check what the opening path refuses. The ramp clip's brightness
 * is turned back into a time, so a test can tell which frame a sample came from. sample_count,
 * sample_times and rotate_expanded are tested with plain numbers, and the av adapter types are
 * driven directly in decode_all.
 */
#include "media/video.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "media/av_adapter.h"
#include "media/file_bytes.h"
#include "tests/media/non_regular_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using testing::make_clip;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Encoder arguments appended after a source to code it as H.264 with x264's fastest preset.
const std::vector<std::string> X264 = {"-c:v", "libx264", "-preset", "ultrafast"};

// Takes the left vector by value and appends to that copy, so chained sums such as testsrc(...) +
// X264 + {...} never change X264 or any named vector.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Input arguments for the lavfi test pattern at the given size and frame rate, cut to `seconds`;
// with the default rate of 10, "2" seconds is 20 frames.
std::vector<std::string> testsrc(const std::string& size, const std::string& seconds, const std::string& rate = "10") {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate, "-t", seconds};
}

// A clip whose luma rises 20 code values per second from 16 (losslessly coded),
// so a frame's brightness tells the time it was taken from.
std::vector<std::string> ramp(const std::string& seconds) {
  // Lossless coding (-qp 0) keeps the luma exactly as the formula makes it. -g 10 at 10 frames per
  // second puts a keyframe at every whole second, which the AVI test relies on when it checks that
  // frames land on whole seconds.
  return {"-f",   "lavfi",   "-i",      "color=c=black:s=32x32:r=10:d=" + seconds + ",geq=lum='16+T*20':cb=128:cr=128",
          "-c:v", "libx264", "-preset", "ultrafast",
          "-qp",  "0",       "-g",      "10"};
}

// Gray level of a frame of the ramp clip taken at `seconds` (BT.601 limited range to full range).
double ramp_gray(double seconds) { return seconds * 20.0 * 255.0 / 219.0; }

// Averages every sample of every channel; the ramp is neutral (cb and cr at 128), so for its
// frames this is the gray level.
double mean_of(const Image8& image) {
  double sum = 0.0;
  for (std::uint8_t v : image.data) sum += v;
  return sum / static_cast<double>(image.data.size());
}

// One pixel's RGB widened to int, so thresholds and EXPECT_NEAR work on plain ints rather than
// uint8_t.
struct Pixel {
  int r, g, b;
};
Pixel pixel(const Image8& image, int x, int y) { return {image.at(y, x, 0), image.at(y, x, 1), image.at(y, x, 2)}; }
// Loose thresholds, so that a solid red or blue area is still classified after coding and colour
// conversion losses.
bool is_red(Pixel p) { return p.r > 200 && p.g < 60 && p.b < 60; }
bool is_blue(Pixel p) { return p.b > 200 && p.r < 60 && p.g < 60; }

// Sets the duration field of the first track's media header to 0, leaving the
// container's own duration in place.
void state_zero_track_duration(const std::filesystem::path& mp4) {
  // find returns the first occurrence, taken as the first track's media header; `at` points at the
  // type, four bytes after the box size.
  std::string bytes = read_file(mp4);
  const auto at = bytes.find("mdhd");
  ASSERT_NE(at, std::string::npos);
  // In a version 0 media header the times, time scale and duration are 32-bit fields, which the
  // offsets below assume; version 1 uses 64-bit fields.
  ASSERT_EQ(bytes[at + 4], 0) << "expected a version 0 media header";
  // type, version and flags, creation and modification times, time scale, then the duration.
  const std::size_t duration = at + 4 + 4 + 4 + 4 + 4;
  // Zeroes the four big-endian bytes of the duration: with at = 100 they are bytes 120 to 123.
  for (std::size_t i = 0; i < 4; ++i) bytes[duration + i] = 0;
  write_file(mp4, bytes);
}

// ---------------------------------------------------------------------------

TEST(VideoSampleSchedule, CountGrowsByOneEveryThreeSecondsFromThreeToTwelve) {
  // Boundary cases around the steps at 9 and 33 s. 8.9 s still gives 3 and 9 s gives 4; 32.9 s
  // gives 11 and 33 s reaches the cap of 12, which 60 s and an hour keep. 0.04 s still gets the
  // floor of 3.
  const struct {
    double duration;
    int count;
  } cases[] = {{2, 3}, {8.9, 3}, {9, 4}, {32.9, 11}, {33, 12}, {60, 12}, {3600, 12}, {0.04, 3}};
  for (const auto& c : cases) EXPECT_EQ(sample_count(c.duration), c.count) << c.duration << " s";
}

TEST(VideoSampleSchedule, TimesRunFromFivePercentToNinetyPercentBothIncluded) {
  // For 2 s, 5% is 0.1 s and 90% is 1.8 s, and the three samples are evenly spaced, 0.85 s apart.
  const std::vector<double> two = sample_times(2.0);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_NEAR(two[0], 0.1, 1e-12);
  EXPECT_NEAR(two[1], 0.95, 1e-12);
  EXPECT_NEAR(two[2], 1.8, 1e-12);

  // For 60 s the 12 samples run from 3 s to 54 s in 11 equal steps of 51/11 s, about 4.64 s.
  const std::vector<double> sixty = sample_times(60.0);
  ASSERT_EQ(sixty.size(), 12u);
  EXPECT_DOUBLE_EQ(sixty.front(), 3.0);
  EXPECT_EQ(sixty.back(), 0.90 * 60.0);  // the last one is exactly the end
  for (std::size_t i = 0; i < sixty.size(); ++i) EXPECT_NEAR(sixty[i], 3.0 + i * 51.0 / 11.0, 1e-9) << i;
}

// ---------------------------------------------------------------------------

TEST(VideoProbing, ReportsStoredSizeFrameRateDurationAndAudio) {
  TempDir dir;
  // Sine audio coded as AAC beside 25 fps video; -shortest ends the file with the shorter stream,
  // so the duration stays near 2 s.
  make_clip(dir / "with_audio.mp4", testsrc("64x48", "2", "25") +
                                        std::vector<std::string>{"-f", "lavfi", "-i", "sine=d=2", "-t", "2"} + X264 +
                                        std::vector<std::string>{"-c:a", "aac", "-shortest"});
  // A .mov with video only at 10 fps, to check that the audio flag is false and that a duration of
  // 1.5 s is reported.
  make_clip(dir / "silent.mov", testsrc("64x48", "1.5", "10") + X264);

  const VideoInfo with_audio = inspect_video(dir / "with_audio.mp4");
  EXPECT_NEAR(with_audio.duration, 2.0, 0.05);
  EXPECT_EQ(with_audio.width, 64);
  EXPECT_EQ(with_audio.height, 48);
  EXPECT_DOUBLE_EQ(with_audio.fps, 25.0);
  EXPECT_TRUE(with_audio.audio);

  const VideoInfo silent = inspect_video(dir / "silent.mov");
  EXPECT_NEAR(silent.duration, 1.5, 0.01);
  EXPECT_DOUBLE_EQ(silent.fps, 10.0);
  EXPECT_FALSE(silent.audio);
}

TEST(VideoProbing, StreamWithoutAverageFrameRateGetsThirty) {
  TempDir dir;
  // A single frame in MPEG-TS states no average frame rate, only a duration.
  make_clip(dir / "single.mp4",
            testsrc("64x48", "1") + std::vector<std::string>{"-frames:v", "1", "-c:v", "mpeg4", "-f", "mpegts"});
  const VideoInfo info = inspect_video(dir / "single.mp4");
  EXPECT_DOUBLE_EQ(info.fps, 30.0);
  EXPECT_GT(info.duration, 0.0);
  // Even this one-frame clip yields three samples, the floor of the schedule.
  EXPECT_EQ(sample_video(dir / "single.mp4", info, CancelToken{}).size(), 3u);
}

TEST(VideoProbing, DeepHdrAndBt2020ClipsAreClassifiedForTheirCopies) {
  TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> args;
    VideoSignal signal;
    VideoColor color;
  } cases[] = {
      {"bt2020.mp4",
       testsrc("64x48", "1") + X264 +
           std::vector<std::string>{"-pix_fmt", "yuv420p", "-color_primaries", "bt2020", "-color_trc", "bt709",
                                    "-colorspace", "bt2020nc"},
       VideoSignal::Hdr,
       {9, 1, 9, 1}},
      {"pq.mp4",
       testsrc("64x48", "1") + X264 + std::vector<std::string>{"-pix_fmt", "yuv420p", "-color_trc", "smpte2084"},
       VideoSignal::Hdr,
       {2, 16, 2, 1}},
      {"hlg.mp4",
       testsrc("64x48", "1") + X264 + std::vector<std::string>{"-pix_fmt", "yuv420p", "-color_trc", "arib-std-b67"},
       VideoSignal::Hdr,
       {2, 18, 2, 1}},
      {"ten_bit_bt709.mp4",
       testsrc("64x48", "1") + X264 +
           std::vector<std::string>{"-pix_fmt", "yuv420p10le", "-color_primaries", "bt709", "-color_trc", "bt709",
                                    "-colorspace", "bt709"},
       VideoSignal::SdrDeep,
       {1, 1, 1, 1}},
      {"ten_bit_pq.mp4",
       testsrc("64x48", "1") + X264 + std::vector<std::string>{"-pix_fmt", "yuv420p10le", "-color_trc", "smpte2084"},
       VideoSignal::Hdr,
       {2, 16, 2, 1}},
      {"eight_bit.mp4",
       testsrc("64x48", "1") + X264 + std::vector<std::string>{"-pix_fmt", "yuv420p"},
       VideoSignal::Sdr8,
       {2, 2, 2, 0}},
  };
  // Each clip is made and probed in turn. The bt2020 case counts as HDR by its primaries and
  // matrix alone, with a BT.709 transfer, while a 10-bit BT.709 clip is only deep SDR.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_clip(dir / c.name, c.args);
    const VideoInfo info = inspect_video(dir / c.name);
    EXPECT_EQ(info.signal, c.signal);
    EXPECT_EQ(info.color, c.color);
  }
}

TEST(VideoProbing, RefusesWhatNoCopyCanBeMadeOf) {
  TempDir dir;
  // The cases compare only prefixes, so the text after the parenthesis is not checked here.
  const std::string inconsistent_start = "This clip's color description is inconsistent (";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      // A 10-bit clip whose HDR curve comes with standard-definition coefficients.
      {"ten_bit_inconsistent.mp4",
       testsrc("64x48", "1") + X264 +
           std::vector<std::string>{"-pix_fmt", "yuv420p10le", "-color_trc", "arib-std-b67", "-colorspace",
                                    "smpte170m"},
       inconsistent_start},
      {"sixteen_bit.mov",
       testsrc("64x48", "1") + std::vector<std::string>{"-c:v", "ffv1", "-pix_fmt", "yuv444p16le", "-f", "matroska"},
       "This clip stores more than 12 bits per sample, as editing intermediates do; export it from the editor as "
       "10-bit HEVC or ProRes 422 and convert that copy."},
      {"audio_only.mp4", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"}, "No video stream was found."},
      // A bare H.264 stream states no duration anywhere.
      {"bare_stream.mp4", testsrc("64x48", "1") + X264 + std::vector<std::string>{"-f", "h264"},
       "Cannot determine video duration."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_clip(dir / c.name, c.args);
    try {
      inspect_video(dir / c.name);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      // rfind from position 0 can only match at the start, so 0 means the message begins with the
      // expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(VideoProbing, StatedStreamDurationOfZeroIsRefusedDespiteTheContainersDuration) {
  TempDir dir;
  // MPEG-4 Part 2 without B-frames in a plain MP4; state_zero_track_duration asserts that its
  // media header is version 0.
  make_clip(dir / "zero.mp4", testsrc("64x48", "2") + std::vector<std::string>{"-c:v", "mpeg4", "-bf", "0"});
  // Only the track's duration becomes 0. The container's header still states 2 s, and the probe
  // must not fall back to it.
  state_zero_track_duration(dir / "zero.mp4");
  try {
    inspect_video(dir / "zero.mp4");
    FAIL() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Cannot determine video duration.");
  }
}

TEST(VideoProbing, StreamFfmpegCouldNotProbeIsReportedAsSuch) {
  TempDir dir;
  // No -f is given, so FFmpeg picks the transport stream muxer from the .ts extension; each
  // transport packet is 188 bytes.
  make_clip(dir / "clip.ts", testsrc("64x48", "2") + X264);
  // Six transport packets: the tables and the start of the first picture, too
  // little for FFmpeg to learn the frame size.
  write_file(dir / "cut.ts", read_file(dir / "clip.ts").substr(0, 6 * 188));
  try {
    inspect_video(dir / "cut.ts");
    FAIL() << "expected a ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "FFmpeg could not read the video stream's frame size; the file may be damaged, incomplete or in an "
                 "unsupported codec.");
  }
}

TEST(VideoProbing, AbsurdFrameSizeIsRefusedWithASentence) {
  TempDir dir;
  // Raw RGB in a MOV stores the frame size in the sample description as two 16-bit fields, which
  // the patch below changes without touching the frame data.
  make_clip(dir / "huge.mov", testsrc("8x8", "1") + std::vector<std::string>{"-c:v", "rawvideo", "-pix_fmt", "rgb24"});
  // The sample description states 40000 x 40000 for 8 x 8 frames.
  std::string bytes = read_file(dir / "huge.mov");
  const auto stsd = bytes.find("stsd");
  ASSERT_NE(stsd, std::string::npos);
  // type, version and flags, entry count; then the entry's size, format, 6 reserved bytes, reference index,
  // version, revision, vendor, temporal and spatial quality.
  const std::size_t size_at = stsd + 4 + 4 + 4 + 4 + 4 + 6 + 2 + 2 + 2 + 4 + 4 + 4;
  // The stored width 8 sits in the low byte of its big-endian 16-bit field; this checks the offset
  // before anything is written there.
  ASSERT_EQ(bytes[size_at + 1], 8);
  // Writes 40000 big-endian into the width at size_at and the height at size_at + 2: 40000 = 156 ×
  // 256 + 64, so each field's bytes become 156 and 64.
  for (const std::size_t at : {size_at, size_at + 2}) {
    bytes[at] = static_cast<char>(40000 >> 8);
    bytes[at + 1] = static_cast<char>(40000 & 0xff);
  }
  write_file(dir / "huge.mov", bytes);
  try {
    inspect_video(dir / "huge.mov");
    FAIL() << "accepted";
  } catch (const ValueError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("frame size"), std::string::npos) << message;
    // The refusal must be a whole sentence ending in a period, whatever its wording beyond naming
    // the frame size.
    EXPECT_EQ(message.back(), '.');
  }
}

TEST(VideoProbing, UnreadableFilesFailWithFfmpegsOwnTextInASentence) {
  TempDir dir;
  std::string noise(4096, '\0');
  std::uint32_t state = 12345;
  // Deterministic bytes from a fixed-seed linear congruential step, keeping the top byte of each
  // state, so the noise file is the same on every run.
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  write_file(dir / "noise.mp4", noise);
  const struct {
    std::filesystem::path path;
    std::string text;
  } cases[] = {{dir / "noise.mp4", "Invalid data found when processing input"},
               {dir / "missing.mp4", "No such file or directory"},
               {dir / "concat:noise.mp4", "No such file or directory"}};  // never read as a protocol
  // Each failure must come as a std::runtime_error but not a ValueError, quote FFmpeg's reason and
  // the file name, and end with a period. The "concat:" name must be looked up as a plain file in
  // dir, where none exists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      inspect_video(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      // ValueError is caught first: a read failure in the library must not be reported as invalid
      // input.
      ADD_FAILURE() << "a library failure is not invalid input: " << e.what();
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.text), std::string::npos) << message;
      EXPECT_NE(message.find(c.path.filename().string()), std::string::npos) << message;
      EXPECT_EQ(message.back(), '.') << message;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(VideoSampling, QuarterTurnDisplayRotationGivesPortraitFramesAndKeepsStoredSize) {
  TempDir dir;
  // Red left half, blue right half as stored; rotation -90 turns it clockwise,
  // so the left half ends up on top (as ffmpeg itself shows it).
  make_clip(dir / "stored.mp4",
            std::vector<std::string>{"-f", "lavfi", "-i", "color=c=red:s=32x36:r=10,pad=64:36:0:0:blue", "-t", "1",
                                     "-pix_fmt", "yuv444p"} +
                X264);
  // A stream copy with rotate metadata changes only the display matrix; the coded 64 × 36 pictures
  // stay as they are, which the probed size below must match.
  make_clip(dir / "turned.mp4", {"-i", (dir / "stored.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=-90"});

  const VideoInfo info = inspect_video(dir / "turned.mp4");
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 36);
  const std::vector<Image8> frames = sample_video(dir / "turned.mp4", info, CancelToken{});
  ASSERT_EQ(frames.size(), 3u);
  for (const Image8& frame : frames) {
    // The displayed frames are portrait, 36 wide and 64 tall; (18, 8) lies in the middle of the
    // top half and (18, 56) in the middle of the bottom half.
    ASSERT_EQ(frame.width, 36);
    ASSERT_EQ(frame.height, 64);
    EXPECT_TRUE(is_red(pixel(frame, 18, 8)));
    EXPECT_TRUE(is_blue(pixel(frame, 18, 56)));
  }

  // Turned the other way, the right half (blue) is on top.
  make_clip(dir / "turned_left.mp4",
            {"-i", (dir / "stored.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
  // The {} here is a default CancelToken that is never set.
  const std::vector<Image8> left = sample_video(dir / "turned_left.mp4", inspect_video(dir / "turned_left.mp4"), {});
  ASSERT_EQ(left.front().width, 36);
  EXPECT_TRUE(is_blue(pixel(left.front(), 18, 8)));
  EXPECT_TRUE(is_red(pixel(left.front(), 18, 56)));
}

TEST(VideoSampling, FullHdPhoneClipTurnedMinusNinetyGivesPreviewFramesOf405By720) {
  TempDir dir;
  // 0.6 s at 5 fps gives three 1920 × 1080 frames.
  make_clip(dir / "stored.mp4", testsrc("1920x1080", "0.6", "5") + X264);
  make_clip(dir / "phone.mp4", {"-i", (dir / "stored.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=-90"});
  const VideoInfo info = inspect_video(dir / "phone.mp4");
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
  const std::vector<Image8> frames = sample_video(dir / "phone.mp4", info, {});
  ASSERT_FALSE(frames.empty());
  for (const Image8& frame : frames) {
    // Displayed as 1080 × 1920, each frame is reduced so that its longer side is 720: 1080 × 720 /
    // 1920 = 405.
    EXPECT_EQ(frame.width, 405);
    EXPECT_EQ(frame.height, 720);
  }
}

TEST(VideoSampling, OddFrameSizesSurviveConversion) {
  TempDir dir;
  // 4:4:4 keeps chroma at full size. The MPEG-4 clip in AVI uses 4:2:0, where an odd width and
  // height leave a half chroma sample at the right and bottom edges.
  make_clip(dir / "odd.mkv", testsrc("63x35", "1") + X264 + std::vector<std::string>{"-pix_fmt", "yuv444p"});
  make_clip(dir / "odd420.avi", testsrc("33x17", "1") + std::vector<std::string>{"-c:v", "mpeg4"});
  for (const auto& [name, w, h] : {std::tuple{"odd.mkv", 63, 35}, std::tuple{"odd420.avi", 33, 17}}) {
    SCOPED_TRACE(name);
    const VideoInfo info = inspect_video(dir / name);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    for (const Image8& frame : sample_video(dir / name, info, {})) {
      EXPECT_EQ(frame.width, w);
      EXPECT_EQ(frame.height, h);
      // Rows are packed at three bytes per pixel with no padding: 33 × 17 × 3 = 1683 bytes.
      EXPECT_EQ(frame.data.size(), static_cast<std::size_t>(w) * h * 3);
    }
  }
}

TEST(VideoSampling, FramesAreConvertedWithTheirOwnColorMatrixAndRange) {
  TempDir dir;
  const struct {
    const char* name;
    const char* color;
    std::vector<std::string> args;
    Pixel expected;
  } cases[] = {
      // Untagged: BT.601, limited range.
      {"bt601.mp4",
       "0xC02010",
       X264 + std::vector<std::string>{"-vf", "scale=out_color_matrix=bt601:out_range=tv", "-pix_fmt", "yuv444p"},
       {192, 32, 16}},
      {"bt709.mp4",
       "0xC02010",
       X264 + std::vector<std::string>{"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-pix_fmt", "yuv444p",
                                       "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
       {192, 32, 16}},
      // Full range: a light gray read as limited range would clip to white.
      {"full.mov", "0xF0F0F0", {"-c:v", "mjpeg", "-pix_fmt", "yuvj444p", "-q:v", "2"}, {240, 240, 240}},
  };
  // Each case stores its colour under a different matrix or range. Only conversion with that
  // frame's own matrix and range returns the source RGB.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_clip(dir / c.name, std::vector<std::string>{"-f", "lavfi", "-i",
                                                     std::string("color=c=") + c.color + ":s=32x32:r=10", "-t", "1"} +
                                c.args);
    const std::vector<Image8> frames = sample_video(dir / c.name, inspect_video(dir / c.name), {});
    const Pixel p = pixel(frames.front(), 16, 16);
    // Three levels for 8-bit coding and conversion.
    EXPECT_NEAR(p.r, c.expected.r, 3);
    EXPECT_NEAR(p.g, c.expected.g, 3);
    EXPECT_NEAR(p.b, c.expected.b, 3);
  }
}

TEST(VideoSampling, EachSampleIsTheFirstFrameAtOrAfterItsTime) {
  TempDir dir;
  make_clip(dir / "ramp.mp4", ramp("10"));
  const VideoInfo info = inspect_video(dir / "ramp.mp4");
  // The stream states exactly 10 s, 100 frames at 10 fps, which gives sample_count(10) = 4.
  ASSERT_NEAR(info.duration, 10.0, 1e-6);
  const std::vector<Image8> frames = sample_video(dir / "ramp.mp4", info, {});
  // 4 samples at 0.5, 3.33, 6.17 and 9 s; at 10 frames per second the frames
  // at or after them are those of 0.5, 3.4, 6.2 and 9.0 s. Neighbouring frames
  // differ by 2.3 gray levels, so a tolerance of 1.2 tells them apart.
  const double expected[] = {0.5, 3.4, 6.2, 9.0};
  ASSERT_EQ(frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(mean_of(frames[i]), ramp_gray(expected[i]), 1.2) << i;
}

// A sample time past the last frame (the container or the caller states a longer
// duration than the stream holds) takes the last frame decoded before the end.
TEST(VideoSampling, SampleTimesPastTheStreamsEndTakeItsLastFrame) {
  TempDir dir;
  make_clip(dir / "short.mp4", ramp("4"));
  VideoInfo info = inspect_video(dir / "short.mp4");
  info.duration = 20.0;  // 7 samples from 1 s to 18 s; the frames end at 3.9 s
  const std::vector<Image8> frames = sample_video(dir / "short.mp4", info, {});
  // sample_times(20) puts the second sample at 1 + 17/6 ≈ 3.83 s, whose next frame is the stream's
  // last, at 3.9 s. Samples 3 to 7, from about 6.67 s on, lie past the end and take that same
  // frame.
  const double expected[] = {1.0, 3.9, 3.9, 3.9, 3.9, 3.9, 3.9};
  ASSERT_EQ(frames.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(mean_of(frames[i]), ramp_gray(expected[i]), 1.2) << i;
}

// Frames without a presentation timestamp (H.264 in AVI) cannot be compared
// with the target: the first frame decoded after each seek is taken.
TEST(VideoSampling, FramesWithoutTimestampsGiveTheFirstFrameAfterEachSeek) {
  TempDir dir;
  make_clip(dir / "ramp.avi", ramp("4"));
  // The VideoInfo is filled by hand rather than probed, so the test depends only on sampling
  // reading the AVI.
  VideoInfo info;
  info.duration = 4.0;  // 3 samples at 0.2, 1.9 and 3.6 s
  info.width = info.height = 32;
  info.fps = 10.0;
  const std::vector<Image8> frames = sample_video(dir / "ramp.avi", info, {});
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Every frame comes from a keyframe (whole seconds), where decoding starts after a seek.
    const double seconds = mean_of(frames[i]) * 219.0 / 255.0 / 20.0;
    // Within 0.05 s of a whole second; the nearest other frames are 0.1 s away.
    EXPECT_NEAR(seconds, std::round(seconds), 0.05) << i << ": " << seconds;
  }
}

TEST(VideoSampling, StreamStartingAtTenSecondsSeeksFromItsStartTime) {
  TempDir dir;
  // -output_ts_offset shifts every timestamp by 10 s, so sample times must count from the stream's
  // start time rather than from zero. The expected frames are those of the unshifted clip.
  make_clip(dir / "late.mp4", ramp("10") + std::vector<std::string>{"-output_ts_offset", "10"});
  const VideoInfo info = inspect_video(dir / "late.mp4");
  ASSERT_NEAR(info.duration, 10.0, 1e-6);  // the stream's own duration, not the container's 20 s
  const std::vector<Image8> frames = sample_video(dir / "late.mp4", info, {});
  const double expected[] = {0.5, 3.4, 6.2, 9.0};
  ASSERT_EQ(frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(mean_of(frames[i]), ramp_gray(expected[i]), 1.2) << i;
}

TEST(VideoSampling, ReportsProgressAfterEverySampleTime) {
  TempDir dir;
  make_clip(dir / "clip.mp4", testsrc("64x48", "2") + X264);
  std::vector<std::pair<double, std::string>> reports;
  const auto frames = sample_video(dir / "clip.mp4", inspect_video(dir / "clip.mp4"), {},
                                   [&](double f, const std::string& m) { reports.emplace_back(f, m); });
  EXPECT_EQ(frames.size(), 3u);
  ASSERT_EQ(reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // One report after each of the three samples: the fraction done (1/3, 2/3 and 1) and a fixed
    // message.
    EXPECT_DOUBLE_EQ(reports[i].first, (i + 1) / 3.0);
    EXPECT_EQ(reports[i].second, "Assessing sampled frames");
  }
}

TEST(VideoSampling, LargeFramesBecomePreviewFramesWithinSevenHundredTwenty) {
  TempDir dir;
  // 1440 × 360 halves to 720 × 180; the loop checks every frame returned.
  make_clip(dir / "wide.mp4", testsrc("1440x360", "0.4", "5") + X264);
  for (const Image8& frame : sample_video(dir / "wide.mp4", inspect_video(dir / "wide.mp4"), {})) {
    EXPECT_EQ(frame.width, 720);
    EXPECT_EQ(frame.height, 180);
  }
}

TEST(VideoSampling, DecodingErrorEndsTheSamplingWithFfmpegsError) {
  TempDir dir;
  make_clip(dir / "clip.mp4", testsrc("64x48", "2") + X264);
  // Probing happens before the bytes are damaged, so the stored info stays valid and only decoding
  // can fail.
  const VideoInfo info = inspect_video(dir / "clip.mp4");
  // Keep the container, zero the coded pictures.
  std::string bytes = read_file(dir / "clip.mp4");
  const auto mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  // The box size is the big-endian 32-bit value in the four bytes before the "mdat" type, and it
  // counts those size bytes and the type too.
  const std::uint32_t size = (std::uint32_t(std::uint8_t(bytes[mdat - 4])) << 24) |
                             (std::uint32_t(std::uint8_t(bytes[mdat - 3])) << 16) |
                             (std::uint32_t(std::uint8_t(bytes[mdat - 2])) << 8) | std::uint8_t(bytes[mdat - 1]);
  // Zeroes from the first payload byte to the end of the box. A box starting at s = mdat - 4 with
  // a size of 5000 covers s to s + 4999, so the loop stops before mdat - 4 + 5000.
  for (std::size_t i = mdat + 4; i < mdat - 4 + size; ++i) bytes[i] = 0;
  write_file(dir / "clip.mp4", bytes);
  try {
    sample_video(dir / "clip.mp4", info, {});
    FAIL() << "sampled a clip without pictures";
  } catch (const ValueError& e) {
    FAIL() << "expected FFmpeg's error, got " << e.what();
  } catch (const std::runtime_error& e) {
    // The error must name the file, and must come as a runtime_error rather than a ValueError.
    EXPECT_NE(std::string(e.what()).find("clip.mp4"), std::string::npos) << e.what();
  }
}

// H.264 whose only keyframe (its IDR picture and the SEI beside it) is cut
// out: the decoder takes every remaining picture silently and shows none, as
// none can be shown without its reference.
TEST(VideoSampling, ClipWhoseDecoderShowsNoPictureIsRefusedAfterEverySampleTime) {
  TempDir dir;
  make_clip(dir / "headless.mp4",
            testsrc("64x48", "6") + X264 +
                std::vector<std::string>{"-g", "300", "-bf", "0", "-bsf:v", "filter_units=remove_types=5|6"});
  // Probing still succeeds; the refusal comes only from sampling.
  const VideoInfo info = inspect_video(dir / "headless.mp4");
  std::vector<double> reported;
  try {
    sample_video(dir / "headless.mp4", info, {}, [&](double f, const std::string&) { reported.push_back(f); });
    FAIL() << "sampled a clip whose pictures cannot be shown";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "No decodable frames were found.");
  }
  // Progress reaches 1 before the refusal, so every sample time is tried before the lack of frames
  // is reported.
  EXPECT_EQ(reported, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
}

// ---------------------------------------------------------------------------

TEST(VideoCancellation, TokenSetBeforehandStopsBeforeAnyProgress) {
  TempDir dir;
  make_clip(dir / "clip.mp4", testsrc("64x48", "2") + X264);
  const VideoInfo info = inspect_video(dir / "clip.mp4");
  CancelToken cancel;
  cancel.set();
  int reports = 0;
  // Cancelled is thrown before the first report, so the callback never runs.
  EXPECT_THROW(sample_video(dir / "clip.mp4", info, cancel, [&](double, const std::string&) { ++reports; }), Cancelled);
  EXPECT_EQ(reports, 0);
}

TEST(VideoCancellation, TokenSetAfterASampleStopsAtTheNextCheckPoint) {
  TempDir dir;
  make_clip(dir / "clip.mp4", testsrc("64x48", "2") + X264);
  const VideoInfo info = inspect_video(dir / "clip.mp4");
  CancelToken cancel;
  int reports = 0;
  EXPECT_THROW(sample_video(dir / "clip.mp4", info, cancel,
                            [&](double, const std::string&) {
                              ++reports;
                              // Set from inside the first report; the next check point throws
                              // before a second report is made.
                              cancel.set();
                            }),
               Cancelled);
  EXPECT_EQ(reports, 1);
}

TEST(VideoCancellation, TokenSetWhileFramesDecodeStopsWithinAboutOneFrame) {
  TempDir dir;
  // One keyframe for the whole clip: every sample decodes from the very first
  // frame, so the last sample alone decodes about 1600 frames.
  make_clip(dir / "long_gop.mp4",
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=200", "-t", "8.9", "-c:v", "libx264", "-preset",
             "ultrafast", "-g", "100000", "-keyint_min", "100000", "-sc_threshold", "0"});
  // At 200 fps, 8.9 s is 1780 frames. sample_count(8.9) is 3, and the last sample, at 90% (8.01
  // s), is frame 1602. The keyint settings and sc_threshold 0 keep x264 from placing any later
  // keyframe.
  const VideoInfo info = inspect_video(dir / "long_gop.mp4");

  // How long the whole sampling takes here, uncancelled.
  const auto begin = std::chrono::steady_clock::now();
  // An uncancelled run comes first. Its duration sets both the cancellation time and the allowed
  // latency, so the test scales with the machine's speed.
  sample_video(dir / "long_gop.mp4", info, {});
  const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  // Cancel a third of the way in, inside the decoding of the second or third sample.
  CancelToken cancel;
  // Atomic because the canceller thread writes it while the main thread may still be sampling; it
  // holds seconds since `begin`.
  std::atomic<double> set_at{0.0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(full / 3.0));
    set_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    cancel.set();
  });
  // The cancelled run is timed from `second`, while set_at counts from `begin`, so below it is
  // shifted by second - begin.
  const auto second = std::chrono::steady_clock::now();
  bool cancelled = false;
  double ended = 0.0;
  try {
    sample_video(dir / "long_gop.mp4", info, cancel);
  } catch (const Cancelled&) {
    cancelled = true;
  }
  ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
  // Joined before the assertions, so the thread ends before the locals it captures by reference go
  // away.
  canceller.join();
  ASSERT_TRUE(cancelled);
  // Time from cancel.set() to the throw. For example, with second - begin = 2.0 s, set_at = 2.9 s
  // and ended = 0.95 s, the latency is 0.95 - 0.9 = 0.05 s.
  const double latency = ended - (set_at - std::chrono::duration<double>(second - begin).count());
  // Finishing the sample in progress would take a large part of `full`; one
  // frame of 320 x 240 takes well under a millisecond.
  EXPECT_LT(latency, std::max(0.1, full / 10.0)) << "full sampling " << full << " s";
}

// ---------------------------------------------------------------------------

struct Decoded {
  int width = 0, height = 0;  // as probed
  int frames = 0;
  int red_frames = 0, blue_frames = 0;  // judged by the centre pixel
};

// Every frame of an opened container's video stream.
Decoded decode_all(av::FormatContext& format, const std::filesystem::path& path) {
  // Stays all zero when the container has no video stream, as the negative index returns early.
  Decoded result;
  const int index = av::first_video_stream(*format);
  if (index < 0) return result;
  result.width = format->streams[index]->codecpar->width;
  result.height = format->streams[index]->codecpar->height;
  // decoder.next fills `frame` and returns false once the stream is exhausted, which ends the loop
  // below.
  av::StreamDecoder decoder(*format, index, path);
  av::Frame frame = av::make_frame();
  // The scaler and rgb live outside the loop, so one converter and one buffer serve every frame;
  // to_rgb8 writes each frame into rgb.
  av::Scaler scaler;
  Image8 rgb;
  while (decoder.next(*frame)) {
    av::to_rgb8(*frame, scaler, path, rgb);
    // Each frame is classified by its centre pixel alone, which is enough for a solid-colour clip.
    const Pixel centre = pixel(rgb, rgb.width / 2, rgb.height / 2);
    ++result.frames;
    result.red_frames += is_red(centre);
    result.blue_frames += is_blue(centre);
  }
  return result;
}

std::vector<std::string> solid(const std::string& colour, const std::string& size, const std::string& seconds) {
  // A solid colour at 10 fps for `seconds`, coded with X264; for example, 2 s gives 20 frames.
  return std::vector<std::string>{"-f", "lavfi", "-i", "color=c=" + colour + ":s=" + size + ":r=10:d=" + seconds} +
         X264;
}

TEST(VideoSource, FramesComeFromTheOpenedFileWhenItsNameIsGivenToAnotherFile) {
  // BeforeFfmpegReads swaps the name after the SourceFile is made but before open_input.
  // BeforeDecoding swaps it after open_input has read the header.
  enum class When { BeforeFfmpegReads, BeforeDecoding };
  const struct {
    const char* name;
    bool fifo;  // the name goes to a FIFO instead of another video
    When when;
  } cases[] = {{"another video, before FFmpeg reads", false, When::BeforeFfmpegReads},
               {"a FIFO, before FFmpeg reads", true, When::BeforeFfmpegReads},
               {"another video, after opening and before decoding", false, When::BeforeDecoding},
               {"a FIFO, after opening and before decoding", true, When::BeforeDecoding}};
  TempDir dir;
  make_clip(dir / "red.mp4", solid("red", "64x48", "2"));
  // Blue differs from red in colour, size and length, so frames read from the wrong file would
  // change some of the counts checked below.
  make_clip(dir / "blue.mp4", solid("blue", "48x32", "1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path clip = dir / "clip.mp4";
    // Removed first because copy_file fails on an existing target by default, and each case
    // restarts from a fresh copy of red.
    std::filesystem::remove(clip);
    std::filesystem::copy_file(dir / "red.mp4", clip);
    const auto give_name_away = [&] {
      const std::filesystem::path other = dir / "other";
      if (c.fifo)
        fixtures::special::make_fifo(other);
      else
        std::filesystem::copy_file(dir / "blue.mp4", other);
      // rename replaces clip's directory entry, while the SourceFile made earlier keeps the red
      // file open. A reader that opened clip again would get blue, or wait on the FIFO for a
      // writer.
      std::filesystem::rename(other, clip);
    };

    // The file is opened here, before any swap, and its ownership is moved into open_input, so
    // FFmpeg reads through this object.
    auto file = std::make_unique<SourceFile>(clip);
    if (c.when == When::BeforeFfmpegReads) give_name_away();
    av::FormatContext format = av::open_input(std::move(file));
    if (c.when == When::BeforeDecoding) give_name_away();
    const Decoded decoded = decode_all(format, clip);

    // The size and frame count of red.mp4, with every frame red.
    EXPECT_EQ(decoded.width, 64);
    EXPECT_EQ(decoded.height, 48);
    EXPECT_EQ(decoded.frames, 20);
    EXPECT_EQ(decoded.red_frames, 20);
  }
}

TEST(VideoSource, NamesInsideTheFileOpenNothing) {
  TempDir dir;
  make_clip(dir / "segment.ts", solid("blue", "48x32", "1"));
  make_clip(dir / "segment.mp4", solid("blue", "48x32", "1"));
  // Absolute path to the segment, used in one playlist both bare and with a file: prefix.
  const std::string absolute = (dir / "segment.ts").string();
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"playlist.m3u8",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\nsegment.ts\n"
       "#EXT-X-ENDLIST\n"},
      {"absolute.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile:" + absolute + "\n#EXTINF:1.0,\n" +
                            absolute + "\n#EXT-X-ENDLIST\n"},
      {"concatenated.mp4", "ffconcat version 1.0\nfile segment.mp4\nfile segment.mp4\n"},
      {"concatenated.ffconcat", "ffconcat version 1.0\nfile segment.mp4\n"},
  };
  // The files they name open well by themselves.
  for (const char* segment : {"segment.ts", "segment.mp4"}) EXPECT_EQ(inspect_video(dir / segment).width, 48);

  // Each referring file is written and must then fail to open, with FFmpeg's reason quoted after
  // the file name. concatenated.mp4 puts ffconcat text under an .mp4 name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.text);
    try {
      const VideoInfo info = inspect_video(dir / c.name);
      ADD_FAILURE() << "opened a " << info.width << " x " << info.height << " video through the file";
    } catch (const ValueError& e) {
      // A refusal from FFmpeg is a library failure, so it must come as a runtime_error, not a
      // ValueError.
      ADD_FAILURE() << "FFmpeg's refusal is not invalid input: " << e.what();
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("Cannot open the video \u201c" + std::string(c.name) + "\u201d: ", 0), 0u) << message;
      EXPECT_EQ(message.back(), '.') << message;
    }
  }
}

TEST(VideoSource, SpecialFilesAreRefusedByNameWithoutWaiting) {
  TempDir dir;
  // A FIFO without a writer and a socket: reading either could wait or fail, so each must be
  // refused by its file type before any read.
  fixtures::special::make_fifo(dir / "fifo.mp4");
  fixtures::special::make_socket(dir / "socket.mov");
  // Info made by hand for sample_video, since probing would refuse these files.
  VideoInfo info;
  info.duration = 2.0;
  info.width = 64;
  info.height = 48;
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> read;
  } readers[] = {{"probe", [](const std::filesystem::path& p) { inspect_video(p); }},
                 {"sampling", [&](const std::filesystem::path& p) { sample_video(p, info, {}); }},
                 {"container", [](const std::filesystem::path& p) { av::open_input(p); }}};
  for (const auto& r : readers) {
    // Every reader must give the same ValueError naming the file.
    for (const std::string name : {"fifo.mp4", "socket.mov"}) {
      SCOPED_TRACE(std::string(r.what) + ": " + name);
      try {
        r.read(dir / name);
        ADD_FAILURE() << "accepted";
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), name + " is not a regular file.");
      }
    }
  }
}

// ---------------------------------------------------------------------------

Image8 numbered(int width, int height) {
  // Each sample is 10 × y + x + 100 × c, so a value names its row, column and channel: 212 is row
  // 1, column 2, channel 2.
  Image8 image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) image.at(y, x, c) = static_cast<std::uint8_t>(10 * y + x + 100 * c);
  return image;
}

TEST(FrameRotation, QuarterTurnsAreExactTranspositions) {
  const Image8 image = numbered(3, 2);  // rows {0,1,2} and {10,11,12}
  // Width and height swap: 3 × 2 becomes 2 × 3.
  const Image8 left = rotate_expanded(image, 90);
  ASSERT_EQ(left.width, 2);
  ASSERT_EQ(left.height, 3);
  // Counter-clockwise: the right column becomes the top row.
  EXPECT_EQ(left.at(0, 0), 2);
  EXPECT_EQ(left.at(0, 1), 12);
  EXPECT_EQ(left.at(2, 0), 0);
  EXPECT_EQ(left.at(2, 1), 10);
  // Channel 2 of the source pixel at row 1, column 0, 10 + 200, shows that the channels move with
  // their pixel.
  EXPECT_EQ(left.at(2, 1, 2), 210);

  // -90 turns clockwise: the left column, read bottom up (10, 0), becomes the top row.
  const Image8 right = rotate_expanded(image, -90);
  ASSERT_EQ(right.width, 2);
  EXPECT_EQ(right.at(0, 0), 10);
  EXPECT_EQ(right.at(0, 1), 0);
  EXPECT_EQ(right.at(2, 1), 2);

  // Angles are taken over a full turn: 270 equals -90, -270 equals 90, and 360 gives the image
  // back unchanged.
  EXPECT_EQ(rotate_expanded(image, 270), right);
  EXPECT_EQ(rotate_expanded(image, -270), left);
  EXPECT_EQ(rotate_expanded(image, 360), image);
  // Half a turn keeps the 3 × 2 size and swaps the corners: the top left gets 12 and the bottom
  // right gets 0.
  const Image8 half = rotate_expanded(image, 180);
  EXPECT_EQ(half.at(0, 0), 12);
  EXPECT_EQ(half.at(1, 2), 0);
  EXPECT_EQ(rotate_expanded(image, -180), half);
}

TEST(FrameRotation, OtherAnglesEnlargeTheCanvasToHoldTheWholeImage) {
  Image8 gray(40, 20, 3);
  std::fill(gray.data.begin(), gray.data.end(), 200);
  // A gray 40 × 20 image turned 30 degrees needs a larger canvas; every pixel the turned image
  // does not cover is black.
  const Image8 turned = rotate_expanded(gray, 30);
  // |40 cos 30| + |20 sin 30| = 44.64, |40 sin 30| + |20 cos 30| = 37.32
  EXPECT_EQ(turned.width, 45);
  // Both bounds are rounded up: 44.64 to 45 and 37.32 to 38.
  EXPECT_EQ(turned.height, 38);
  EXPECT_EQ(turned.at(19, 22, 1), 200);  // the centre keeps its color
  EXPECT_EQ(turned.at(0, 0, 1), 0);      // the uncovered corners are black
  EXPECT_EQ(turned.at(37, 44, 1), 0);
}

}  // namespace
}  // namespace fathomly
