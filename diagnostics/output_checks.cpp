#include "diagnostics/output_checks.h"

#include <tiffio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/process.h"
#include "engine/video_export.h"

namespace fathomly {
namespace {

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

void make_sample_video(const std::filesystem::path& photo, const std::filesystem::path& video) {
  ChildProcess::Setup setup;
  setup.argv = {ffmpeg_executable(),
                "-v",
                "error",
                "-y",
                "-loop",
                "1",
                "-i",
                photo.string(),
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
                video.string()};
  setup.options = hidden_process_options();  // output is discarded
  std::string shown;
  for (const auto& a : setup.argv) shown += (shown.empty() ? "" : " ") + a;
  ChildProcess ffmpeg(setup);
  const int code = ffmpeg.wait();
  if (code != 0)
    throw std::runtime_error("The command " + shown + " failed with exit code " + std::to_string(code) + ".");
}

void check_tiff_export(const std::filesystem::path& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
  if (!tif) throw std::runtime_error("The converted RAW photo " + path.string() + " cannot be read as TIFF.");
  uint16_t bits = 0, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  if (bits != 16 || format != SAMPLEFORMAT_UINT)
    throw std::runtime_error("The converted RAW photo does not hold 16-bit unsigned samples.");
  uint32_t icc_size = 0;
  void* icc = nullptr;
  if (!TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc) || icc_size == 0)
    throw std::runtime_error("The converted RAW photo carries no ICC profile.");
}

void check_video_export(const std::filesystem::path& path, int frames) {
  AVFormatContext* raw_format = nullptr;
  int rc = avformat_open_input(&raw_format, path.c_str(), nullptr, nullptr);
  if (rc < 0) throw std::runtime_error("The converted video cannot be opened: " + av_error_text(rc));
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
      raw_format, [](AVFormatContext* f) { avformat_close_input(&f); });
  if ((rc = avformat_find_stream_info(format.get(), nullptr)) < 0)
    throw std::runtime_error("The converted video cannot be read: " + av_error_text(rc));
  if (av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) < 0)
    throw std::runtime_error("The converted video has no audio stream.");
  int video = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      video = static_cast<int>(i);
      break;
    }
  if (video < 0) throw std::runtime_error("The converted video has no video stream.");
  const AVCodecParameters* par = format->streams[video]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) throw std::runtime_error("No decoder for the converted video's stream.");
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec),
                                                                 [](AVCodecContext* c) { avcodec_free_context(&c); });
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 || (rc = avcodec_open2(ctx.get(), codec, nullptr)) < 0)
    throw std::runtime_error("The converted video's decoder cannot be opened.");
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  int decoded = 0;
  auto drain = [&] {
    while ((rc = avcodec_receive_frame(ctx.get(), frame.get())) >= 0) ++decoded;
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
      throw std::runtime_error("The converted video cannot be decoded: " + av_error_text(rc));
  };
  while ((rc = av_read_frame(format.get(), packet.get())) >= 0) {
    if (packet->stream_index == video) {
      if ((rc = avcodec_send_packet(ctx.get(), packet.get())) < 0)
        throw std::runtime_error("The converted video cannot be decoded: " + av_error_text(rc));
      drain();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(ctx.get(), nullptr);
  drain();
  if (decoded != frames)
    throw std::runtime_error("The converted video has " + std::to_string(decoded) + " frames instead of " +
                             std::to_string(frames) + ".");
}

}  // namespace fathomly
