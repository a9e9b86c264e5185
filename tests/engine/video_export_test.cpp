/*
 * Exercises video export: the fixed ffmpeg argument list, parsing of ffmpeg's progress lines,
 * finding the ffmpeg program, and encode_video from start to finish. Some tests run the real
 * ffmpeg and inspect the result with ffprobe; others put a scripted ffmpeg first on the search
 * path that records its arguments, working folder and cube, or misbehaves on purpose by failing,
 * sleeping, holding pipes open or moving the source aside. The encode tests then check that a
 * destination exists only after success, that no ".encode-" work entry is left in the output
 * folder, and what Progress and the thrown exceptions report.
 */
#include "engine/video_export.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <locale>
#include <thread>

#include "base/errors.h"
#include "color/cube_file.h"
#include "color/curve.h"
#include "color/lattice.h"
#include "engine/json.h"
#include "engine/utf8.h"
#include "platform/file_state.h"
#include "platform/tests/processes.h"
#include "tests/support/reports.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::has_work_entry;
using testing::TempDir;

// A stand-in for ffmpeg in its own folder, doing `actions` (see stand_in.cpp).
fs::path fake_ffmpeg(const fs::path& folder, const std::vector<testing::StandInAction>& actions) {
  // testing::stand_in creates a program named ffmpeg in folder; its path is returned so a test can
  // compare it or change its permissions.
  return testing::stand_in(folder, "ffmpeg", actions);
}

// Writes its last argument (the output) like an encoder that succeeded.
const testing::StandInAction WRITE_OUTPUT = {"write", "{output}", "mp4"};

// An Analysis as if a 64×48, 12 fps clip had been assessed; duration drives the progress
// fractions, so with 2.0 s the line out_time_us=500000 gives 0.25.
Analysis video_analysis(double duration, const Profile& profile = {}) {
  Analysis a;
  a.profile = profile;
  a.preview = Image8(8, 6);
  a.video.emplace();
  a.video->duration = duration;
  a.video->width = 64;
  a.video->height = 48;
  a.video->fps = 12.0;
  return a;
}

// green_cast above zero; the lattice test shows such a profile gets a 3D cube at strength 1.0 and
// only a 1D curve at strength 0.
Profile green_profile() {
  Profile p;
  p.gains = {1.3, 0.9, 1.0};
  p.gamma = 1.1;
  p.black = 0.02;
  p.white = 0.95;
  p.green_cast = 0.6;
  return p;
}

// One call of Progress, kept in reports in call order.
struct Report {
  double fraction;
  std::string message;
};

// -count_frames makes ffprobe decode every frame so nb_read_frames is a real count; a nonzero exit
// fails the test and prints ffprobe's output.
Json probe(const fs::path& file) {
  std::string out;
  const int rc = testing::run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                       "stream=codec_type,codec_name,width,height,nb_read_frames,pix_fmt,"
                                       "color_primaries,color_transfer,color_space,color_range",
                                       "-of", "json", file.string()},
                                      &out);
  EXPECT_EQ(rc, 0) << out;
  return Json::parse(out);
}

// Keeps the streams of one codec_type in the order ffprobe lists them.
std::vector<Json> streams_of_type(const Json& probed, const std::string& type) {
  std::vector<Json> out;
  for (const auto& s : probed.at("streams").as_array())
    if (s.at("codec_type").as_string() == type) out.push_back(s);
  return out;
}

TEST(FfmpegCommand, IsTheFixedArgumentListInOrder) {
  // The input is given as a descriptor path with an explicit "mov" demuxer rather than by the
  // source's name, and -protocol_whitelist file limits what ffmpeg may open from it.
  const auto argv =
      ffmpeg_command("/opt/ffmpeg", VideoInput{"/proc/self/fd/3", "mov"}, LUT1D_FILTER, "/out/.encode-x/output.mp4");
  // In the filter, pad rounds each side up to even: 63×47 becomes ceil(63/2)*2 = 64 by 48, which
  // the odd-size test confirms.
  const std::vector<std::string> expected = {
      "/opt/ffmpeg",
      "-hide_banner",
      "-nostdin",
      "-y",
      "-protocol_whitelist",
      "file",
      "-f",
      "mov",
      "-i",
      "/proc/self/fd/3",
      "-map",
      "0:V:0",
      "-map",
      "0:a?",
      "-map_metadata",
      "0",
      "-vf",
      "lut1d=file=correction.cube:interp=linear,pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=bt709:"
      "out_range=tv,format=yuv420p,setparams=range=limited:color_primaries=bt709:color_trc=bt709:colorspace=bt709",
      "-c:v",
      "libx264",
      "-preset",
      "medium",
      "-crf",
      "18",
      "-fps_mode",
      "passthrough",
      "-c:a",
      "aac",
      "-b:a",
      "192k",
      "-color_primaries",
      "bt709",
      "-color_trc",
      "bt709",
      "-colorspace",
      "bt709",
      "-color_range",
      "tv",
      "-metadata:s:v:0",
      "rotate=0",
      "-movflags",
      "+faststart+use_metadata_tags",
      "-progress",
      "pipe:1",
      "-nostats",
      "/out/.encode-x/output.mp4"};
  EXPECT_EQ(argv, expected);
  // 46 is the program plus 45 arguments; the recording test strips the program and expects 45.
  EXPECT_EQ(argv.size(), 46u);
}

TEST(FfmpegProgress, OnlyIntegerOutputTimesCountAndTheyAreBounded) {
  struct Case {
    std::string line;
    std::optional<double> fraction;
  };
  // With a 2 s duration the fraction is out_time_us / 2 000 000 clamped to [0, 0.99]: 1980000
  // gives exactly 0.99, anything later or overflowing stays there, while a leading space, another
  // key or a non-integer value gives no fraction.
  const std::vector<Case> cases = {
      {"out_time_us=500000\n", 0.25},       // 0.5 s of 2 s
      {"out_time_us=  1000000 \r\n", 0.5},  // white space around the value is ignored
      {"out_time_us=+1000000", 0.5},
      {"out_time_us=0", 0.0},
      {"out_time_us=-23000\n", 0.0},    // negative: 0
      {"out_time_us=1980000", 0.99},    // exactly the cap
      {"out_time_us=5000000\n", 0.99},  // past the end: 0.99
      {"out_time_us=99999999999999999999999", 0.99},
      {"out_time_us=N/A\n", std::nullopt},
      {"out_time_us=\n", std::nullopt},
      {"out_time_us=12.5", std::nullopt},
      {"out_time_us=1_000", std::nullopt},
      {"out_time_ms=500000", std::nullopt},
      {"out_time=00:00:00.500000", std::nullopt},
      {" out_time_us=500000", std::nullopt},
      {"progress=continue", std::nullopt},
  };
  for (const auto& c : cases) {
    // The second argument is the clip's duration in seconds.
    const auto got = progress_fraction(c.line, 2.0);
    // ASSERT ends the case before got or c.fraction is dereferenced when only one holds a value.
    ASSERT_EQ(got.has_value(), c.fraction.has_value()) << c.line;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.fraction) << c.line;
    }
  }
}

TEST(FfmpegLocation, TheSearchPathIsUsedWhenNoneLiesBesideTheProgram) {
  TempDir dir;
  const fs::path fake = fake_ffmpeg(dir / "bin", {{"exit", "0"}});
  {
    // With only the bin folder on the search path, the full path of the program found there is
    // returned.
    testing::SearchPath path(dir / "bin");
    EXPECT_EQ(ffmpeg_executable(), fake.string());
  }
  // A file that cannot be run is passed over.
  fs::permissions(fake, fs::perms::owner_read | fs::perms::owner_write);
  {
    testing::SearchPath path(dir / "bin", false);
    try {
      ffmpeg_executable();
      FAIL() << "a program that cannot run was chosen";
    } catch (const std::runtime_error& e) {
      // With nothing runnable, the error must at least name ffmpeg.
      EXPECT_NE(std::string(e.what()).find("ffmpeg"), std::string::npos);
    }
  }
  EXPECT_EQ(hidden_process_options().creation_flags, 0u);
}

// Switches the C and C++ locales to one with a decimal comma, as a Qt
// application does for such a user; restores them afterwards.
using testing::CommaDecimalLocale;

class VideoExport : public ::testing::Test {
 protected:
  TempDir dir;
  CancelToken cancel;
  std::vector<Report> reports;
  // Captures this, so reports records each call of the fixture's own progress.
  Progress progress = [this](double f, const std::string& m) { reports.push_back({f, m}); };

  fs::path out() const { return dir / "out"; }
  // The source the stand-ins are given: a real clip, whose demuxer our own
  // libraries find before ffmpeg starts.
  fs::path source() const { return dir / "in.mov"; }
  void SetUp() override {
    fs::create_directory(out());
    // A 4 fps, 0.5 s MJPEG clip; encode_video opens it even when a scripted ffmpeg never reads it.
    testing::make_clip(source(), {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=4", "-t", "0.5", "-c:v", "mjpeg"});
  }
};

TEST_F(VideoExport, OddSizesArePaddedAndEveryFramePassesThrough) {
  const fs::path clip = dir / "odd.mkv";
  // 63×47 at 12 fps for 1 s: the output must be padded to 64×48 and keep all 12 frames, since
  // -fps_mode passthrough neither drops nor repeats any.
  testing::make_clip(clip, {"-f", "lavfi", "-i", "testsrc=size=63x47:rate=12", "-t", "1", "-c:v", "ffv1"});
  const fs::path dest = out() / "odd.mkv.corrected.mp4";
  encode_video(clip, dest, video_analysis(1.0), plan(video_analysis(1.0).profile, Adjustments{1.0}), cancel, progress);

  const Json probed = probe(dest);
  const auto video = streams_of_type(probed, "video");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].at("codec_name").as_string(), "h264");
  EXPECT_EQ(video[0].at("width").as_int(), 64);
  EXPECT_EQ(video[0].at("height").as_int(), 48);
  // ffprobe's JSON gives nb_read_frames as a string.
  EXPECT_EQ(video[0].at("nb_read_frames").as_string(), "12");
  EXPECT_EQ(video[0].at("pix_fmt").as_string(), "yuv420p");
  EXPECT_EQ(video[0].at("color_primaries").as_string(), "bt709");
  EXPECT_EQ(video[0].at("color_range").as_string(), "tv");
  // testsrc makes no audio, and the optional "0:a?" map lets the encode go on without it.
  EXPECT_TRUE(streams_of_type(probed, "audio").empty());

  EXPECT_FALSE(has_work_entry(out()));
  ASSERT_FALSE(reports.empty());
  // Only the final report reaches 1.0 with "Video saved"; every earlier one says "Converting
  // video" and stays at most 0.99, so 1.0 follows only a finished encode.
  EXPECT_EQ(reports.back().fraction, 1.0);
  EXPECT_EQ(reports.back().message, "Video saved");
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].message, "Converting video");
    EXPECT_LE(reports[i].fraction, 0.99);
  }
}

TEST_F(VideoExport, EveryAudioStreamIsKeptAsAac) {
  const fs::path clip = dir / "two.mkv";
  // One video and two PCM tracks at different sample rates, all mapped into the clip; both tracks
  // must come out as aac.
  testing::make_clip(clip, {"-f",   "lavfi", "-i",   "testsrc=size=64x48:rate=12",
                            "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000",
                            "-f",   "lavfi", "-i",   "sine=frequency=880:sample_rate=44100",
                            "-map", "0",     "-map", "1",
                            "-map", "2",     "-t",   "1",
                            "-c:v", "ffv1",  "-c:a", "pcm_s16le"});
  const fs::path dest = out() / "two.mp4";
  encode_video(clip, dest, video_analysis(1.0, green_profile()),
               plan((video_analysis(1.0, green_profile())).profile, Adjustments{1.0}), cancel, progress);
  const auto audio = streams_of_type(probe(dest), "audio");
  ASSERT_EQ(audio.size(), 2u);
  for (const auto& a : audio) EXPECT_EQ(a.at("codec_name").as_string(), "aac");
  EXPECT_FALSE(has_work_entry(out()));
}

// A stand-in ffmpeg records what it was given, so the command, the working
// folder and the cube can be checked.
TEST_F(VideoExport, TheCurveUsesLut1dAndTheLatticeLut3d) {
  const fs::path record = dir / "record";
  fs::create_directory(record);
  // The scripted ffmpeg records its working folder and arguments, copies correction.cube from that
  // folder, then writes "mp4" to its output argument.
  fake_ffmpeg(dir / "bin", {{"cwd", (record / "cwd").string()},
                            {"args", (record / "args").string()},
                            {"copy", "correction.cube", (record / "cube").string()},
                            WRITE_OUTPUT});
  testing::SearchPath path(dir / "bin");

  struct Case {
    Profile profile;
    double strength, recovery;
    std::string filter, cube_line;
  };
  Profile plain;
  plain.gains = {1.2, 1.0, 0.9};
  Profile recoverable;
  recoverable.recovery_capacity = 0.5;
  // A profile with gains alone gets a 256-entry 1D curve; green_cast or recovery_capacity above
  // zero switches to the 65-point lattice, but only while the matching adjustment is nonzero:
  // strength 0 drops the green lattice and recovery 0 drops the recovery one.
  const std::vector<Case> cases = {
      {plain, 1.0, 0.0, LUT1D_FILTER, "LUT_1D_SIZE 256"},
      {green_profile(), 1.0, 0.0, LUT3D_FILTER, "LUT_3D_SIZE 65"},
      {green_profile(), 0.0, 0.0, LUT1D_FILTER, "LUT_1D_SIZE 256"},  // no strength: no lattice
      {recoverable, 0.8, 0.5, LUT3D_FILTER, "LUT_3D_SIZE 65"},
      {recoverable, 0.8, 0.0, LUT1D_FILTER, "LUT_1D_SIZE 256"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh destination per case, since an existing one is refused.
    const fs::path dest = out() / ("clip" + std::to_string(n++) + ".mp4");
    encode_video(source(), dest, video_analysis(1.0, c.profile),
                 plan((video_analysis(1.0, c.profile)).profile, Adjustments{c.strength, c.recovery}), cancel, progress);
    EXPECT_EQ(testing::read_file(dest), "mp4");

    std::vector<std::string> args;
    std::string text = testing::read_file(record / "args");
    // The recorded arguments are one per line; this splits on each '\n'.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      args.push_back(text.substr(start, end - start));
    ASSERT_EQ(args.size(), 45u);  // without the program itself
    std::string cwd_text = testing::read_file(record / "cwd");
    // The recorded folder ends with a newline, dropped here.
    const fs::path cwd = cwd_text.substr(0, cwd_text.size() - 1);
    EXPECT_EQ(cwd.parent_path(), fs::canonical(out()));
    // rfind with position 0 tests a prefix: the working folder's name must begin with ".encode-".
    EXPECT_EQ(cwd.filename().string().rfind(".encode-", 0), 0u);
    // Rebuilt with the same descriptor path and demuxer, the case's filter and output.mp4 inside
    // the working folder; the program name is then erased to match the 45 recorded arguments.
    auto expected = ffmpeg_command("ffmpeg", VideoInput{"/proc/self/fd/3", "mov"}, c.filter, cwd / "output.mp4");
    expected.erase(expected.begin());
    EXPECT_EQ(args, expected);
    // The size line must stand alone between two newlines in the copied cube.
    EXPECT_NE(testing::read_file(record / "cube").find("\n" + c.cube_line + "\n"), std::string::npos) << c.filter;
    // The working folder is removed once the encode has succeeded.
    EXPECT_FALSE(fs::exists(cwd));
  }
}

TEST_F(VideoExport, FfmpegReadsTheAssessedFileEvenWhenItsNameIsGivenToAnotherMeanwhile) {
  // The stand-in gives the source's name to an outside file (a playlist
  // would do the same) before it opens its input, then copies what it reads.
  const std::string original = testing::read_file(source());
  testing::write_file(dir / "outside", "#EXTM3U\nsecret.ts\n");
  // The scripted ffmpeg first moves the outside file onto the source's name, then copies its
  // {input} to {output}.
  fake_ffmpeg(dir / "bin", {{"move", (dir / "outside").string(), source().string()}, {"copy", "{input}", "{output}"}});
  testing::SearchPath path(dir / "bin");
  Analysis analysis = video_analysis(1.0);
  analysis.source = platform::file_state(source()).identity;
  encode_video(source(), out() / "in.mp4", analysis, plan(analysis.profile, Adjustments{1.0}), cancel, progress);
  // The copy equals the clip as it was, so ffmpeg read what encode_video had opened before the
  // move, not the name.
  EXPECT_EQ(testing::read_file(out() / "in.mp4"), original);
  EXPECT_EQ(testing::read_file(source()), "#EXTM3U\nsecret.ts\n");  // the name did change
}

TEST_F(VideoExport, ASourceThatIsNoLongerTheAssessedFileIsRefusedBeforeFfmpegStarts) {
  fake_ffmpeg(dir / "bin", {{"touch", (dir / "ran").string()}, WRITE_OUTPUT});
  testing::SearchPath path(dir / "bin");
  Analysis assessed = video_analysis(1.0);
  // The identity of the assessed file; encode_video compares it with the file it opens.
  assessed.source = platform::file_state(source()).identity;
  // Another file under the assessed name, and a link to the assessed file
  // itself, are not read.
  fs::copy_file(source(), dir / "other.mov");
  // other.mov is a copy with a different identity; link.mov leads to the assessed file itself but
  // is refused because it is a link.
  fs::create_symlink(source(), dir / "link.mov");
  const struct {
    fs::path given;
    std::string message;
  } cases[] = {
      {dir / "other.mov", "other.mov was replaced by another file after it was assessed, and was not converted."},
      {dir / "link.mov", "link.mov is a link to another file, which is not read."},
  };
  for (const auto& c : cases) {
    try {
      encode_video(c.given, out() / "in.mp4", assessed, plan(assessed.profile, Adjustments{1.0}), cancel, progress);
      FAIL() << "converted " << c.given;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // No "ran" mark shows both refusals came before ffmpeg started; the empty out folder shows no
  // work folder was made.
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(VideoExport, ProgressLinesOfAnyLineEndAreReadAndBounded) {
  // Lines end in LF, CRLF or a bare CR; with 2 s: N/A is skipped, -5000 gives 0, 500000 gives
  // 0.25, 1000000 gives 0.5 and 99000000 gives 0.99, while frame=1 and progress=end report
  // nothing.
  fake_ffmpeg(dir / "bin", {{"out",
                             "frame=1\nout_time_us=N/A\r\nout_time_us=-5000\rout_time_us=  500000 \n"
                             "out_time_us=1000000\r\nout_time_us=99000000\nprogress=end"},
                            WRITE_OUTPUT});
  testing::SearchPath path(dir / "bin");
  encode_video(dir / "in.mov", out() / "in.mp4", video_analysis(2.0),
               plan(video_analysis(2.0).profile, Adjustments{1.0}), cancel, progress);
  // Four progress values plus the final 1.0 with "Video saved" make five.
  ASSERT_EQ(reports.size(), 5u);
  const std::vector<double> fractions = {0.0, 0.25, 0.5, 0.99, 1.0};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_DOUBLE_EQ(reports[i].fraction, fractions[i]);
    EXPECT_EQ(reports[i].message, i + 1 < reports.size() ? "Converting video" : "Video saved");
  }
}

TEST_F(VideoExport, AFailingFfmpegGivesTheLastCharactersOfItsLog) {
  // 100 + 2500 + 1 + 3 code points; the invalid byte reads as U+FFFD.
  std::string log = std::string(100, 'A');
  for (int i = 0; i < 2500; ++i) log += "\xC3\xA9";
  log +=
      "\xFF"
      "end";
  testing::write_file(dir / "log.txt", log);
  // The scripted ffmpeg sends the log to its error output, one progress line to its output, then
  // exits with 3.
  fake_ffmpeg(dir / "bin", {{"err-file", (dir / "log.txt").string()}, {"out", "out_time_us=100\n"}, {"exit", "3"}});
  testing::SearchPath path(dir / "bin");

  std::string expected_tail;
  for (int i = 0; i < 2196; ++i) expected_tail += "\xC3\xA9";
  expected_tail +=
      "\xEF\xBF\xBD"
      "end";
  try {
    encode_video(dir / "in.mov", out() / "in.mp4", video_analysis(1.0),
                 plan(video_analysis(1.0).profile, Adjustments{1.0}), cancel, progress);
    FAIL() << "the failure was not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Video conversion failed:\n" + expected_tail);
  }
  // A failed encode leaves neither a partial destination nor a work folder.
  EXPECT_FALSE(fs::exists(out() / "in.mp4"));
  EXPECT_FALSE(has_work_entry(out()));

  // A short log is given whole.
  fake_ffmpeg(dir / "bin", {{"err", "Unknown encoder libx264\n"}, {"exit", "1"}});
  try {
    encode_video(dir / "in.mov", out() / "in.mp4", video_analysis(1.0),
                 plan(video_analysis(1.0).profile, Adjustments{1.0}), cancel, progress);
    FAIL() << "the failure was not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Video conversion failed:\nUnknown encoder libx264\n");
  }
  EXPECT_FALSE(has_work_entry(out()));
}

TEST_F(VideoExport, AFailedEncodeNamesTheUsersFilesNotTheWorkingOnes) {
  // The log names ffmpeg's own input and output; the message must show the absolute source and
  // destination paths in their place.
  fake_ffmpeg(dir / "bin", {{"err", "{input}: Invalid data; cannot write {output}\n"}, {"exit", "1"}});
  testing::SearchPath path(dir / "bin");
  try {
    encode_video(source(), out() / "in.mp4", video_analysis(1.0), plan(video_analysis(1.0).profile, Adjustments{1.0}),
                 cancel, progress);
    FAIL() << "the failure was not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Video conversion failed:\n" + fs::absolute(source()).string() +
                                         ": Invalid data; cannot write " + fs::absolute(out() / "in.mp4").string() +
                                         "\n");
  }
}

TEST_F(VideoExport, CancellingWhileFfmpegRunsStopsItAndLeavesNothing) {
  const fs::path pids = dir / "pids";
  // The stand-in also starts a helper that holds the progress pipe open.
  fake_ffmpeg(dir / "bin",
              {{"helper", pids.string()}, {"pid", pids.string()}, {"out", "out_time_us=250000\n"}, {"sleep", "60"}});
  testing::SearchPath path(dir / "bin");
  // Cancels on the first report, which out_time_us=250000 makes 0.25 of the 1 s clip.
  Progress cancel_on_progress = [&](double, const std::string&) { cancel.set(); };

  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(encode_video(dir / "in.mov", out() / "in.mp4", video_analysis(1.0),
                            plan(video_analysis(1.0).profile, Adjustments{1.0}), cancel, cancel_on_progress),
               Cancelled);
  // Under 4 s although the scripted ffmpeg sleeps 60: it is killed, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_FALSE(fs::exists(out() / "in.mp4"));
  EXPECT_FALSE(has_work_entry(out()));

  const std::string text = testing::read_file(pids);
  std::vector<long> ids;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    ids.push_back(std::stol(text.substr(start, end - start)));
  // Exactly two process ids were recorded: ids[1] must be dead at once, ids[0] within five
  // seconds.
  ASSERT_EQ(ids.size(), 2u);
  // ffmpeg was killed and waited for; its helper was killed with its group or
  // job (it may stay a zombie until the system's first process collects it).
  EXPECT_FALSE(platform::testing::process_alive(ids[1]));
  EXPECT_TRUE(testing::wait_until([&] { return !platform::testing::process_alive(ids[0]); }, std::chrono::seconds(5)));
}

TEST_F(VideoExport, ATokenSetBeforehandStartsNothing) {
  fake_ffmpeg(dir / "bin", {{"touch", (dir / "ran").string()}});
  testing::SearchPath path(dir / "bin");
  // Set before the call: encode_video throws Cancelled without starting ffmpeg or making a work
  // folder.
  cancel.set();
  EXPECT_THROW(encode_video(dir / "in.mov", out() / "in.mp4", video_analysis(1.0),
                            plan(video_analysis(1.0).profile, Adjustments{1.0}), cancel, progress),
               Cancelled);
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(VideoExport, AnExistingDestinationIsRefusedAndKept) {
  fake_ffmpeg(dir / "bin", {WRITE_OUTPUT});
  testing::SearchPath path(dir / "bin");
  testing::write_file(out() / "in.mp4", "keep me");
  try {
    encode_video(dir / "in.mov", out() / "in.mp4", video_analysis(1.0),
                 plan(video_analysis(1.0).profile, Adjustments{1.0}), cancel, progress);
    FAIL() << "the destination was replaced";
  } catch (const FileExistsError& e) {
    // The message names the destination by its file name only, and the existing content stays.
    EXPECT_STREQ(e.what(), "Output already exists: in.mp4");
  }
  EXPECT_EQ(testing::read_file(out() / "in.mp4"), "keep me");
  EXPECT_FALSE(has_work_entry(out()));
}

TEST_F(VideoExport, WithoutFfmpegTheFailureSaysSoAndNothingRemains) {
  fs::create_directory(dir / "empty");
  // Only an empty folder on the search path, so no ffmpeg can be found; the error names it and the
  // out folder stays empty.
  testing::SearchPath path(dir / "empty", false);
  try {
    encode_video(dir / "in.mov", out() / "in.mp4", video_analysis(1.0),
                 plan(video_analysis(1.0).profile, Adjustments{1.0}), cancel, progress);
    FAIL() << "no failure without ffmpeg";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ffmpeg"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(out()));
}

// A process that escaped ffmpeg's group keeps the progress pipe open after a
// cancellation: the reader is given up after 5 s instead of blocking forever.
TEST_F(VideoExport, AReaderKeptBusyAfterCancellingIsGivenUpAfterFiveSeconds) {
  const std::string started_mark = (dir / "started").string();
  // The escaped process keeps the progress pipe open past the cancellation, so the call must wait
  // out the 5 s limit; the bounds 4.9 s and 7.5 s allow for scheduling.
  fake_ffmpeg(dir / "bin", {{"escaped", started_mark, "8"}, {"out", "out_time_us=0\n"}, {"sleep", "60"}});
  testing::SearchPath path(dir / "bin");
  Progress cancel_on_progress = [&](double, const std::string&) { cancel.set(); };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(encode_video(dir / "in.mov", out() / "in.mp4", video_analysis(1.0),
                            plan(video_analysis(1.0).profile, Adjustments{1.0}), cancel, cancel_on_progress),
               Cancelled);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(7500));
  EXPECT_FALSE(fs::exists(out() / "in.mp4"));
  EXPECT_FALSE(has_work_entry(out()));
}

TEST_F(VideoExport, TheCubeAndTheEncodeDoNotDependOnTheLocale) {
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale is installed";
  const fs::path clip = dir / "clip.mkv";
  testing::make_clip(clip, {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=6", "-t", "1", "-c:v", "ffv1"});
  // Profile{} has no green cast and takes the curve; green_profile takes the lattice; fractional
  // gains make sure the cube text holds decimal numbers.
  for (const Profile& profile : {Profile{}, green_profile()}) {
    const fs::path dest = out() / (profile.green_cast > 0 ? "lattice.mp4" : "curve.mp4");
    Profile p = profile;
    p.gains = {1.37, 0.93, 1.05};
    // ffmpeg refuses a cube with decimal commas, so a finished encode shows the point.
    encode_video(clip, dest, video_analysis(1.0, p), plan((video_analysis(1.0, p)).profile, Adjustments{0.8}), cancel,
                 progress);
    EXPECT_TRUE(fs::is_regular_file(dest));
  }
  // The cube files are also written directly, so their text can be checked: no comma anywhere, at
  // least one point.
  write_cube(dir / "curve.cube", make_lut(plan(green_profile(), Adjustments{0.8})));
  write_recovery_cube(dir / "lattice.cube", make_recovery_cube(plan(green_profile(), Adjustments{0.8})));
  for (const char* name : {"curve.cube", "lattice.cube"}) {
    const std::string text = testing::read_file(dir / name);
    EXPECT_EQ(text.find(','), std::string::npos) << name;
    EXPECT_NE(text.find('.'), std::string::npos) << name;
  }
}

TEST(Utf8Text, InvalidBytesBecomeReplacementCharactersAndTailsCountCodePoints) {
  // Valid text passes unchanged.
  EXPECT_EQ(valid_utf8("ok \xC3\xA9 \xE2\x80\x94"), "ok \xC3\xA9 \xE2\x80\x94");
  // Each invalid byte becomes one replacement sequence, including a lead byte cut off at the end.
  EXPECT_EQ(valid_utf8("a\xFF"
                       "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // an encoded surrogate
  // last_code_points counts code points, not bytes: 2 keeps a two-byte and a four-byte sequence;
  // asking for more than there are returns everything, and empty stays empty.
  EXPECT_EQ(last_code_points("ab\xC3\xA9\xF0\x9F\x90\xA0", 2), "\xC3\xA9\xF0\x9F\x90\xA0");
  EXPECT_EQ(last_code_points("abc", 10), "abc");
  EXPECT_EQ(last_code_points("", 3), "");
}

}  // namespace
}  // namespace fathomly
