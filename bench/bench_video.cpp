// Sampling 12 preview frames from a 60 s 1920 x 1080 H.264 clip, against the
// ffmpeg program decoding one frame at each of the same 12 times (the same
// seeks, no conversion). Floors: at most 2 x ffmpeg, and under 2 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/av_adapter.h"
#include "media/video.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program quietly; adds its CPU time (user and system) to `cpu` when given.
int run(const std::vector<std::string>& argv, double* cpu = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) throw std::runtime_error("Cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (cpu)
    *cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The clip, made once per run in its own temporary folder: 30 frames per
// second with a keyframe every second, as phones and action cameras record.
class Clip {
 public:
  Clip() {
    path_ = dir_ / "clip.mp4";
    std::fprintf(stderr, "Making a 60 s 1920x1080 H.264 clip...\n");
    if (run({"ffmpeg",   "-v",          "error",
             "-nostdin", "-y",          "-f",
             "lavfi",    "-i",          "testsrc2=size=1920x1080:rate=30",
             "-t",       "60",          "-c:v",
             "libx264",  "-preset",     "ultrafast",
             "-g",       "30",          "-pix_fmt",
             "yuv420p",  path_.string()}) != 0)
      throw std::runtime_error("ffmpeg could not make the benchmark clip.");
  }
  const fs::path& path() const { return path_; }

 private:
  fathomly::testing::TempDir dir_;
  fs::path path_;
};

const Clip& clip() {
  static const Clip instance;
  return instance;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of this process, FFmpeg's decoder threads included: on a machine
// shared with other work, the fairer comparison; wall time is reported beside it.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// One ffmpeg run with an input per sample time, each seeking there and decoding one frame.
std::vector<std::string> ffmpeg_floor_command(const fs::path& path, const std::vector<double>& times) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
  for (double t : times) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", t);
    argv.insert(argv.end(), {"-ss", text, "-i", path.string()});
  }
  for (std::size_t i = 0; i < times.size(); ++i)
    argv.insert(argv.end(), {"-map", std::to_string(i) + ":v:0", "-frames:v", "1", "-f", "null", "-"});
  return argv;
}

// Our own seeks and decoding without conversion: what the RGB conversion and
// preview reduction add on top.
void decode_only(const fs::path& path, const std::vector<double>& times) {
  fathomly::av::FormatContext format = fathomly::av::open_input(path);
  const int index = fathomly::av::first_video_stream(*format);
  fathomly::av::StreamDecoder decoder(*format, index, path);
  const AVStream& stream = decoder.stream();
  const std::int64_t origin = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  fathomly::av::Frame frame = fathomly::av::make_frame();
  for (double t : times) {
    const std::int64_t target = origin + static_cast<std::int64_t>(t / av_q2d(stream.time_base));
    decoder.seek(target);
    while (decoder.next(*frame))
      if (frame->pts == AV_NOPTS_VALUE || frame->pts >= target) break;
  }
}

void BM_SampleVideo60sFullHd(benchmark::State& state) {
  const fs::path& path = clip().path();
  const fathomly::VideoInfo info = fathomly::inspect_video(path);
  const std::vector<double> times = fathomly::sample_times(info.duration);
  const std::vector<std::string> floor_command = ffmpeg_floor_command(path, times);
  double ours = 0.0, floor = 0.0, bare = 0.0, ours_cpu = 0.0, floor_cpu = 0.0, bare_cpu = 0.0;
  std::size_t frames = 0;
  for (auto _ : state) {
    // Interleaved, so that both see the same load on a shared machine.
    auto start = Clock::now();
    const double cpu = cpu_seconds();
    frames = fathomly::sample_video(path, info, {}).size();
    ours_cpu += cpu_seconds() - cpu;
    const double once = seconds_since(start);
    ours += once;
    state.SetIterationTime(once);

    start = Clock::now();
    if (run(floor_command, &floor_cpu) != 0) state.SkipWithError("ffmpeg failed");
    floor += seconds_since(start);

    start = Clock::now();
    const double bare_start = cpu_seconds();
    decode_only(path, times);
    bare_cpu += cpu_seconds() - bare_start;
    bare += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["samples"] = static_cast<double>(frames);
  state.counters["sample_s"] = ours / n;
  state.counters["ffmpeg_s"] = floor / n;
  state.counters["ratio"] = ours / floor;
  state.counters["sample_cpu_s"] = ours_cpu / n;
  state.counters["ffmpeg_cpu_s"] = floor_cpu / n;
  state.counters["cpu_ratio"] = ours_cpu / floor_cpu;
  state.counters["ratio_max"] = 2.0;
  state.counters["limit_s"] = 2.0;
  state.counters["decode_only_s"] = bare / n;
  state.counters["decode_only_cpu_s"] = bare_cpu / n;
}
BENCHMARK(BM_SampleVideo60sFullHd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
