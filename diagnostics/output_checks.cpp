/*
 * Builds and inspects the files of the installation check: a sample clip is made by running the
 * ffmpeg program as a hidden child process, and the converted TIFF and video are opened and
 * checked against what the conversion should have produced. Each function either returns normally
 * or throws std::runtime_error with a sentence saying what is wrong.
 */
#include "diagnostics/output_checks.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/video_export.h"
#include "media/av_adapter.h"
#include "media/file_bytes.h"
#include "media/tiff_reader.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

namespace fathomly {

void make_sample_video(const std::filesystem::path& photo, const std::filesystem::path& video) {
  platform::ChildProcess::Setup setup;
  // The still photo is looped as the video input and a generated sine tone is the second input,
  // cut to 0.5 s at 12 fps, so the clip has 0.5 × 12 = 6 frames and an audio stream.
  setup.argv = {ffmpeg_executable(),
                "-v",
                "error",
                "-y",
                "-loop",
                "1",
                "-i",
                platform::to_utf8(photo),
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=48000",
                "-t",
                "0.5",
                "-r",
                "12",
                "-c:v",
                "libx264",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "aac",
                platform::to_utf8(video)};
  setup.options = hidden_process_options();  // output is discarded
  std::string shown;
  // The command is joined with single spaces and no quoting, only to name it in the error message.
  for (const auto& a : setup.argv) shown += (shown.empty() ? "" : " ") + a;
  platform::ChildProcess ffmpeg(setup);
  // This blocks until ffmpeg exits.
  const int code = ffmpeg.wait();
  if (code != 0)
    throw std::runtime_error("The command " + shown + " failed with exit code " + std::to_string(code) + ".");
}

void check_tiff_export(const std::filesystem::path& path) {
  const FileBytes file(path);
  const TiffReader tiff(file.bytes());
  const TiffHeader& header = tiff.header();
  // In TIFF, a sample format of 1 means unsigned integers.
  if (header.bits_per_sample != 16 || header.sample_format != 1)
    throw std::runtime_error("The converted RAW photo does not hold 16-bit unsigned samples.");
  if (header.icc.empty()) throw std::runtime_error("The converted RAW photo carries no ICC profile.");
}

void check_video_export(const std::filesystem::path& path, int frames) {
  auto format = av::open_input(path);
  // Audio is checked first, so a file with neither stream reports the missing audio.
  if (!av::has_audio_stream(*format)) throw std::runtime_error("The converted video has no audio stream.");
  const int video = av::first_video_stream(*format);
  if (video < 0) throw std::runtime_error("The converted video has no video stream.");
  av::StreamDecoder decoder(*format, video, path);
  auto frame = av::make_frame();
  int decoded = 0;
  while (decoder.next(*frame)) ++decoded;
  if (decoded != frames)
    throw std::runtime_error("The converted video has " + std::to_string(decoded) + " frames instead of " +
                             std::to_string(frames) + ".");
}

}  // namespace fathomly
