#pragma once
// The one adapter to FFmpeg's libraries (libavformat, libavcodec, libavfilter,
// libavutil, libswscale). Owners that free FFmpeg's objects on every path, and the only
// place where FFmpeg's negative status codes become exceptions: a
// std::runtime_error whose message is a sentence ending in FFmpeg's own text
// (av_strerror).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "base/image.h"
#include "media/file_bytes.h"

namespace fathomly::av {

struct FormatCloser {
  void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct GraphFreer {
  void operator()(AVFilterGraph* graph) const noexcept { avfilter_graph_free(&graph); }
};
struct ScalerFreer {
  void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};

// Frees the buffer FFmpeg holds at the time (it may have replaced the one it
// was given), then the context.
struct IoFreer {
  void operator()(AVIOContext* io) const noexcept;
};

// What FFmpeg reads a container through: our open file and the position FFmpeg
// last read or sought to.
struct FileSource {
  std::unique_ptr<SourceFile> file;
  std::int64_t position = 0;
};

// An opened container together with the file it is read from; they go away
// in that order.
class FormatContext {
 public:
  FormatContext() = default;
  AVFormatContext* get() const { return format_.get(); }
  AVFormatContext& operator*() const { return *format_; }
  AVFormatContext* operator->() const { return format_.get(); }
  explicit operator bool() const { return static_cast<bool>(format_); }

  // Closes the container and hands back the file it was read from, still open.
  std::unique_ptr<SourceFile> take_file();

 private:
  friend FormatContext open_input(std::unique_ptr<SourceFile> file);
  std::unique_ptr<FileSource> source_;
  std::unique_ptr<AVIOContext, IoFreer> io_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

// The number held in an enum field of FFmpeg's structures. Demuxers and
// decoders store code points from the file there unchecked (an MPEG-2 stream's
// colour description is any byte), and in C++ reading a value that names no
// enumerator through the enum type is undefined, so such fields are read as
// integers.
template <class Enum>
int code_of(const Enum& field) {
  static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// FFmpeg's description of a status code, e.g. "Invalid data found when processing input".
std::string error_text(int code);

// Returns `code` when it is not negative; otherwise throws std::runtime_error
// "<action> “<file name>”: <FFmpeg's text>."
int check(int code, const std::string& action, const std::filesystem::path& path);

Frame make_frame();
Packet make_packet();

// Opens a local file as SourceFile does (a FIFO, socket or device is refused
// with its ValueError) and reads its stream information. A file that cannot be
// opened fails with "Cannot open the video “<name>”: <the system's text>.".
FormatContext open_input(const std::filesystem::path& path);

// Reads the container from a file already open: FFmpeg reads only through it,
// never by name, so what was opened is what is read even when the name is
// since given to another file. Nothing named inside the file (a playlist's
// segments, a concatenation script's files) is opened.
FormatContext open_input(std::unique_ptr<SourceFile> file);

// The demuxer an opened container is read with, by the first of its names, as
// ffmpeg's "-f" option takes it: "mov" for "mov,mp4,m4a,3gp,3g2,mj2".
std::string demuxer_name(const AVFormatContext& format);

// Index of the video stream with the lowest index, cover art (an attached
// picture) not counted, or -1 when there is none.
int first_video_stream(const AVFormatContext& format);
bool has_audio_stream(const AVFormatContext& format);

// Decodes one stream of an opened container, from wherever the last seek put it.
class StreamDecoder {
 public:
  // Opens the stream's decoder with frame and slice threads, thread count chosen by FFmpeg.
  StreamDecoder(AVFormatContext& format, int stream_index, const std::filesystem::path& path);

  // Seeks the stream to the nearest keyframe at or before `timestamp` (the
  // stream's time base) and empties the decoder.
  void seek(std::int64_t timestamp);

  // Decodes the next frame of the stream into `frame` (replacing its contents).
  // Returns false once the stream has ended and the decoder is drained.
  bool next(AVFrame& frame);

  const AVStream& stream() const { return *format_.streams[index_]; }

 private:
  AVFormatContext& format_;
  int index_;
  std::filesystem::path path_;
  CodecContext codec_;
  Packet packet_;
  bool draining_ = false;
};

// The display rotation in degrees, counter-clockwise (av_display_rotation_get):
// from the frame's display matrix when it has one, else from the stream's; 0
// when neither states a usable one.
double display_rotation(const AVFrame& frame, const AVStream& stream);

// Refuses frame sizes that are not positive or exceed 500 megapixels, with a
// ValueError naming the size.
void check_video_size(int width, int height);

// Converts a decoded frame to 8-bit RGB at its own size into `out`, honoring
// the frame's color matrix and range (BT.601 when untagged). `scaler` and
// `out`'s storage are reused between calls with frames of the same kind.
void to_rgb8(const AVFrame& frame, Scaler& scaler, const std::filesystem::path& path, Image8& out);

// A chain of FFmpeg's filters in ffmpeg's -vf syntax, run on decoded frames
// one at a time; each frame in gives one frame out.
class FilterChain {
 public:
  // For frames of the size and pixel format of `sample`, timed in `time_base`.
  // Fails with a sentence naming the file when FFmpeg cannot build the chain.
  FilterChain(const std::string& filters, const AVFrame& sample, AVRational time_base,
              const std::filesystem::path& path);
  // `in` filtered into `out` (replacing its contents); `in` is left as it was.
  void run(const AVFrame& in, AVFrame& out);

 private:
  std::filesystem::path path_;
  std::unique_ptr<AVFilterGraph, GraphFreer> graph_;
  AVFilterContext* source_ = nullptr;  // owned by the graph
  AVFilterContext* sink_ = nullptr;
};

}  // namespace fathomly::av
