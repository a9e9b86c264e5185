#include "engine/video_export.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "base/errors.h"
#include "color/cube_file.h"
#include "color/curve.h"
#include "color/lattice.h"
#include "engine/utf8.h"
#include "engine/work_folder.h"
#include "media/video.h"
#include "media/video_signal.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace fs = std::filesystem;

namespace {

constexpr const char* PROGRESS_KEY = "out_time_us=";
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(150);
constexpr auto READER_GRACE = std::chrono::seconds(5);
constexpr std::size_t LOG_TAIL = 2200;  // code points

// ------------------------------------------------------------ reader thread

// Lines of ffmpeg's standard output, handed from the reader thread to the job's
// thread. `std::nullopt` marks the end of the stream. Shared by both threads
// through a shared_ptr, so a reader that is left behind never outlives it.
struct LineQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::optional<std::string>> items;
  bool reader_finished = false;
  bool stop = false;  // asks a left-behind reader to close the pipe and end

  void put(std::optional<std::string> item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    changed.notify_all();
  }

  enum class Take { line, end, timeout };
  Take take(std::string& line, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, timeout, [&] { return !items.empty(); })) return Take::timeout;
    std::optional<std::string> item = std::move(items.front());
    items.pop_front();
    if (!item) return Take::end;
    line = std::move(*item);
    return Take::line;
  }

  bool stop_requested() {
    std::lock_guard lock(mutex);
    return stop;
  }
};

// Reads the pipe to its end, putting each line (LF, CR LF or CR ended, decoded
// as UTF-8 with invalid bytes replaced) into the queue, then the end marker.
// The reader owns the pipe and closes it when it ends.
void read_lines(std::unique_ptr<platform::OutputPipe> pipe, std::shared_ptr<LineQueue> queue) {
  std::string pending;
  char buffer[4096];
  bool eof = false;
  const auto flush_lines = [&](bool at_end) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = pending.find_first_of("\r\n", start);
      if (end == std::string::npos) break;
      std::size_t next = end + 1;
      if (pending[end] == '\r') {
        if (next == pending.size() && !at_end) break;  // an LF may follow in the next read
        if (next < pending.size() && pending[next] == '\n') ++next;
      }
      queue->put(valid_utf8(std::string_view(pending).substr(start, end - start)) + "\n");
      start = next;
    }
    pending.erase(0, start);
  };
  while (!eof) {
    std::optional<std::size_t> n;
    try {
      n = pipe->read(buffer, sizeof buffer, std::chrono::milliseconds(100));
    } catch (const std::exception&) {
      n = 0;  // a pipe that fails to read has nothing more to give
    }
    if (queue->stop_requested()) break;
    if (!n) continue;
    if (*n == 0) {
      eof = true;
    } else {
      pending.append(buffer, *n);
    }
    flush_lines(eof);
  }
  if (!pending.empty()) queue->put(valid_utf8(pending));
  queue->put(std::nullopt);
  pipe.reset();
  {
    std::lock_guard lock(queue->mutex);
    queue->reader_finished = true;
  }
  queue->changed.notify_all();
}

// The reader thread with the clean-up order that every way out of the
// encoding loop shares.
class Reader {
 public:
  explicit Reader(std::unique_ptr<platform::OutputPipe> pipe)
      : queue_(std::make_shared<LineQueue>()), thread_(read_lines, std::move(pipe), queue_) {}
  ~Reader() { finish(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  LineQueue& queue() { return *queue_; }

  // Waits at most 5 s for the reader to end; a reader that does not end (a
  // process that ffmpeg left behind still holds the pipe) is asked to stop and
  // left to close the pipe itself.
  void finish() noexcept {
    if (!thread_.joinable()) return;
    bool finished;
    {
      std::unique_lock lock(queue_->mutex);
      finished = queue_->changed.wait_for(lock, READER_GRACE, [&] { return queue_->reader_finished; });
      if (!finished) queue_->stop = true;
    }
    if (finished) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  std::shared_ptr<LineQueue> queue_;
  std::thread thread_;
};

// The whole file, from its beginning; empty when it cannot be read.
std::string read_file(const fs::path& path) {
  std::string bytes;
  std::FILE* file = platform::open_file(path, "rb");
  if (!file) return bytes;
  char buffer[8192];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  std::fclose(file);
  return bytes;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string ffmpeg_executable() {
  if (const auto found = platform::find_program("ffmpeg")) return platform::to_utf8(*found);
  throw std::runtime_error(
      "The ffmpeg program, which converts videos, was found neither beside Fathomly nor on the search path.");
}

ProcessOptions hidden_process_options() { return ProcessOptions{platform::no_window_flag()}; }

VideoEncoding video_encoding(const VideoInfo& info) {
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "medium", "-crf", "18"};
  switch (info.signal) {
    case VideoSignal::Sdr8:
      return {"", VIDEO_FILTER_TAIL, h264};
    case VideoSignal::SdrDeep:
      return {"format=gbrp16le,",
              DEEP_VIDEO_FILTER_TAIL,
              {"-c:v", "libx265", "-preset", "medium", "-crf", "20", "-profile:v", "main10", "-tag:v", "hvc1",
               // x265 reports its settings on standard error at length otherwise.
               "-x265-params", "log-level=error"}};
    case VideoSignal::Hdr:
      return {sdr_conversion_filter(info) + ",", VIDEO_FILTER_TAIL, h264};
  }
  throw std::logic_error("unknown video signal");
}

std::vector<std::string> ffmpeg_command(const std::string& program, const VideoInput& input,
                                        const std::string& color_filter, const fs::path& output) {
  return ffmpeg_command(program, input, color_filter, output, video_encoding(VideoInfo{}));
}

std::vector<std::string> ffmpeg_command(const std::string& program, const VideoInput& input,
                                        const std::string& color_filter, const fs::path& output,
                                        const VideoEncoding& encoding) {
  std::vector<std::string> argv = {program,
                                   "-hide_banner",
                                   "-nostdin",
                                   "-y",
                                   "-protocol_whitelist",
                                   "file",
                                   "-f",
                                   input.demuxer,
                                   "-i",
                                   input.name,
                                   "-map",
                                   "0:V:0",
                                   "-map",
                                   "0:a?",
                                   "-map_metadata",
                                   "0",
                                   "-vf",
                                   encoding.before_correction + color_filter + encoding.tail};
  argv.insert(argv.end(), encoding.encoder.begin(), encoding.encoder.end());
  argv.insert(argv.end(),
              {"-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "192k", "-color_primaries", "bt709", "-color_trc",
               "bt709", "-colorspace", "bt709", "-color_range", "tv", "-metadata:s:v:0", "rotate=0", "-movflags",
               // Index first; and every global tag of the source (make, model,
               // com.apple.quicktime.* keys) kept as a metadata key, where the MP4
               // muxer would otherwise drop the tags it has no atom for.
               "+faststart+use_metadata_tags", "-progress", "pipe:1", "-nostats", platform::to_utf8(output)});
  return argv;
}

std::optional<double> progress_fraction(const std::string& line, double duration) {
  if (line.rfind(PROGRESS_KEY, 0) != 0) return std::nullopt;
  std::string_view value = std::string_view(line).substr(line.find('=') + 1);
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!value.empty() && space(value.front())) value.remove_prefix(1);
  while (!value.empty() && space(value.back())) value.remove_suffix(1);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;  // "N/A" while ffmpeg has no time yet
  double microseconds = 0;
  std::from_chars(value.data(), value.data() + value.size(), microseconds);  // digits only: never fails
  if (negative) microseconds = -microseconds;
  const double fraction = duration > 0 ? microseconds / 1000000.0 / duration : 0.0;
  return std::min(0.99, std::max(0.0, fraction));
}

std::string write_correction_cube(const fs::path& folder, const Correction& correction) {
  struct Write {
    fs::path file;
    std::string operator()(const Curve& curve) const {
      write_cube(file, curve);
      return LUT1D_FILTER;
    }
    std::string operator()(const Lattice& cube) const {
      write_recovery_cube(file, cube);
      return LUT3D_FILTER;
    }
  };
  return std::visit(Write{folder / CUBE_NAME}, make_transform(correction));
}

void encode_video(const fs::path& source, const fs::path& destination, const Analysis& analysis,
                  const Correction& correction, const CancelToken& cancel, const Progress& progress) {
  check_cancel(cancel);
  if (!analysis.video) throw ValueError("Only a video can be converted to MP4.");
  const double duration = analysis.video->duration;
  const fs::path target = fs::absolute(destination);

  WorkFolder work(target.parent_path(), VIDEO_WORK_PREFIX);

  const std::string color_filter = write_correction_cube(work.path(), correction);
  check_cancel(cancel);

  // The source, opened once: ffmpeg reads this open file, never what its name
  // may come to mean (another file, a link, a playlist put in its place).
  OpenedVideo opened = open_video_for_encoding(source);
  if (analysis.source && opened.file->identity() != *analysis.source)
    throw ValueError(platform::to_utf8(source.filename()) +
                     " was replaced by another file after it was assessed, and was not converted.");
  check_cancel(cancel);

  const fs::path output = work / "output.mp4";
  const VideoInput input{platform::shared_input_name(fs::absolute(source)), opened.demuxer};
  const auto argv = ffmpeg_command(ffmpeg_executable(), input, color_filter, output, video_encoding(*analysis.video));

  const fs::path log = work / "ffmpeg.log";
  {
    platform::ChildProcess::Setup setup{argv, work.path(), true, log, hidden_process_options()};
    setup.shared_file = opened.file->stream();
    platform::ChildProcess ffmpeg(setup);
    // Declared after the process, so it is finished first: on every way out the
    // process is killed if still running and waited for (its destructor), after
    // the reader has been waited for at most 5 s.
    Reader reader(ffmpeg.take_stdout());
    struct KillOnExit {
      platform::ChildProcess& process;
      Reader& reader;
      ~KillOnExit() {
        if (process.running()) process.kill();
        process.wait();
        reader.finish();
      }
    } cleanup{ffmpeg, reader};

    std::string line;
    for (;;) {
      check_cancel(cancel);
      const auto taken = reader.queue().take(line, POLL_INTERVAL);
      if (taken == LineQueue::Take::timeout) continue;
      if (taken == LineQueue::Take::end) break;
      if (const auto fraction = progress_fraction(line, duration)) report(progress, *fraction, "Converting video");
    }
    const int exit_code = ffmpeg.wait();
    check_cancel(cancel);
    if (exit_code != 0) {
      // ffmpeg names its input and output as it was given them: the user's
      // own names stand in for the descriptor and the working folder's file.
      std::string text = valid_utf8(read_file(log));
      replace_all(text, platform::to_utf8(output), platform::to_utf8(target));
      replace_all(text, input.name, platform::to_utf8(fs::absolute(source)));
      throw std::runtime_error("Video conversion failed:\n" + last_code_points(text, LOG_TAIL));
    }
  }

  move_into_place(output, target);
  work.remove();
  report(progress, 1.0, "Video saved");
}

}  // namespace fathomly
