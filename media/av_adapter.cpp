#include "media/av_adapter.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "platform/utf8_path.h"

namespace fathomly::av {

namespace {

// Frame sizes beyond this are refused: no camera records them, and a damaged
// header claiming one must not make us allocate gigabytes.
constexpr std::int64_t MAX_PIXELS = 500'000'000;

// FFmpeg takes file names, and our messages carry text, as UTF-8 on every system.
std::string utf8(const std::filesystem::path& path) { return platform::to_utf8(path); }

std::string quoted_name(const std::filesystem::path& path) { return "\u201c" + utf8(path.filename()) + "\u201d"; }

// FFmpeg reads the container through buffers of this size.
constexpr int IO_BUFFER_SIZE = 1 << 16;

// A protocol white list that names no protocol.
constexpr const char* NO_PROTOCOL = "none";

// FFmpeg's status code for a failure of the system (an errno value).
int status_of(const std::system_error& error) {
  const int code = error.code().value();
  return error.code().category() == std::generic_category() && code > 0 ? AVERROR(code) : AVERROR(EIO);
}

// FFmpeg's read callback: up to `size` bytes from the source's position.
// Exceptions may not unwind through FFmpeg's C frames; they become its status codes.
int read_source(void* opaque, std::uint8_t* buffer, int size) noexcept {
  auto& source = *static_cast<FileSource*>(opaque);
  if (size <= 0) return AVERROR(EINVAL);
  try {
    const std::size_t read = source.file->read_at(static_cast<std::uint64_t>(source.position),
                                                  std::span(buffer, static_cast<std::size_t>(size)));
    if (read == 0) return AVERROR_EOF;
    source.position += static_cast<std::int64_t>(read);
    return static_cast<int>(read);
  } catch (const std::system_error& e) {
    return status_of(e);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  } catch (...) {
    return AVERROR_EXTERNAL;
  }
}

// FFmpeg's seek callback: moves the source's position (SEEK_SET, SEEK_CUR or
// SEEK_END), or with AVSEEK_SIZE gives the file's size, without reading.
std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) noexcept {
  auto& source = *static_cast<FileSource*>(opaque);
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  try {
    const auto file_size = [&]() -> std::int64_t {
      const std::uint64_t size = source.file->size();
      return size > static_cast<std::uint64_t>(most) ? -1 : static_cast<std::int64_t>(size);
    };
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
      const std::int64_t size = file_size();
      return size < 0 ? AVERROR(EOVERFLOW) : size;
    }
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
      base = source.position;
    } else if (whence == SEEK_END) {
      base = file_size();
      if (base < 0) return AVERROR(EOVERFLOW);
    } else if (whence != SEEK_SET) {
      return AVERROR(EINVAL);
    }
    // Positions stay within 0 ... INT64_MAX; past the end is allowed and reads as the end.
    if (offset > 0 ? base > most - offset : base + offset < 0) return AVERROR(EINVAL);
    source.position = base + offset;
    return source.position;
  } catch (const std::system_error& e) {
    return status_of(e);
  } catch (...) {
    return AVERROR_EXTERNAL;
  }
}

bool is_full_range_format(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

// The most FFmpeg's libraries may take in one allocation. A frame of the
// largest size in use (8K, 4:4:4, 16 bits a sample) needs 200 MB; a container
// index claiming tens of millions of samples from a file of kilobytes asks for
// gigabytes, and is refused here rather than granted (FFmpeg then drops that
// index, and the plausibility check below names the fault).
constexpr std::size_t MAX_ALLOCATION = std::size_t{256} << 20;

// Once for the process: FFmpeg's allocation bound, and its log silenced. The
// log goes to standard error, where its warnings ("[IMGUTILS] Picture size
// ... is invalid") would mix into a command line's progress output; what the
// user is told comes from the status codes, as sentences of ours.
void set_up_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_max_alloc(MAX_ALLOCATION);
    av_log_set_level(AV_LOG_QUIET);
  });
}

constexpr const char* IMPLAUSIBLE_CONTAINER =
    "The video's container claims more frames than its file can hold; the file is damaged.";

// Refuses a container whose streams claim more frames, or index entries, than
// the file has bytes: every frame takes at least one byte of the file.
void check_plausible(const AVFormatContext& format, std::uint64_t file_size) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    const std::uint64_t frames = stream.nb_frames > 0 ? static_cast<std::uint64_t>(stream.nb_frames) : 0;
    const auto entries = static_cast<std::uint64_t>(std::max(0, avformat_index_get_entries_count(&stream)));
    if (std::max(frames, entries) > file_size) throw ValueError(IMPLAUSIBLE_CONTAINER);
  }
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The sample counts the sample-size tables (stsz, stz2) of an ISO media file
// (MP4, MOV, 3GP) claim, against the file's size. FFmpeg's MOV demuxer makes
// an index entry of 24 bytes for every claimed sample before it reads any:
// a table of a few bytes may claim 4 billion. Every sample takes at least a
// byte of the file, so a claim beyond its size is refused before FFmpeg sees
// it. Boxes are walked down moov, trak, mdia, minf and stbl, at most a few
// thousand of them; a file that is no ISO media file passes untouched.
void check_claimed_samples(SourceFile& file, std::uint64_t file_size) {
  int budget = 4096;
  std::uint8_t head[20];
  const auto walk = [&](auto&& self, std::uint64_t begin, std::uint64_t end, int depth) -> void {
    for (std::uint64_t at = begin; at + 8 <= end && budget-- > 0;) {
      const std::size_t got = file.read_at(at, std::span<std::uint8_t>(head, sizeof head));
      if (got < 8) return;
      std::uint64_t size = be32(head);
      std::uint64_t header = 8;
      if (size == 1) {
        if (got < 16) return;
        size = std::uint64_t{be32(head + 8)} << 32 | be32(head + 12);
        header = 16;
      } else if (size == 0) {
        size = end - at;
      }
      if (size < header || size > end - at) return;  // not a box: FFmpeg judges the rest
      const char* type = reinterpret_cast<const char*>(head + 4);
      const bool table = std::memcmp(type, "stsz", 4) == 0 || std::memcmp(type, "stz2", 4) == 0;
      if (table && header == 8 && got >= 20 && size >= 20 && be32(head + 16) > file_size)
        throw ValueError(IMPLAUSIBLE_CONTAINER);
      const bool container = std::memcmp(type, "moov", 4) == 0 || std::memcmp(type, "trak", 4) == 0 ||
                             std::memcmp(type, "mdia", 4) == 0 || std::memcmp(type, "minf", 4) == 0 ||
                             std::memcmp(type, "stbl", 4) == 0;
      if (container && depth < 5) self(self, at + header, at + size, depth + 1);
      at += size;
    }
  };
  walk(walk, 0, file_size, 0);
}

}  // namespace

std::string error_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buffer, sizeof buffer) < 0) return "Unknown error " + std::to_string(code);
  return buffer;
}

int check(int code, const std::string& action, const std::filesystem::path& path) {
  if (code >= 0) return code;
  throw std::runtime_error(action + " " + quoted_name(path) + ": " + error_text(code) + ".");
}

Frame make_frame() {
  Frame frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

Packet make_packet() {
  Packet packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

void IoFreer::operator()(AVIOContext* io) const noexcept {
  av_freep(&io->buffer);
  avio_context_free(&io);
}

FormatContext open_input(const std::filesystem::path& path) {
  std::unique_ptr<SourceFile> file;
  try {
    file = std::make_unique<SourceFile>(path);
  } catch (const std::system_error& e) {
    // The system's reason in FFmpeg's words, in the sentence every other failure to open uses.
    check(status_of(e), "Cannot open the video", path);
  }
  return open_input(std::move(file));
}

FormatContext open_input(std::unique_ptr<SourceFile> file) {
  set_up_ffmpeg();
  const std::filesystem::path path = file->path();
  const std::uint64_t file_size = file->size();
  check_claimed_samples(*file, file_size);
  FormatContext input;
  input.source_ = std::make_unique<FileSource>(FileSource{std::move(file)});

  auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_SIZE));
  if (!buffer) throw std::bad_alloc();
  input.io_.reset(
      avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, input.source_.get(), read_source, nullptr, seek_source));
  if (!input.io_) {
    av_free(buffer);
    throw std::bad_alloc();
  }

  // The container comes through our reader, so FFmpeg needs no protocol at
  // all: with none on the white list, names inside the file (playlist
  // segments, concatenated files, URLs) open nothing, on this machine or beyond.
  AVDictionary* options = nullptr;
  if (av_dict_set(&options, "protocol_whitelist", NO_PROTOCOL, 0) < 0) throw std::bad_alloc();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    av_dict_free(&options);
    throw std::bad_alloc();
  }
  raw->pb = input.io_.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name only guides the format probe by its extension, as it did when
  // FFmpeg opened the file itself; "file:" keeps it from naming a protocol.
  const std::string url = "file:" + utf8(path);
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  // FFmpeg frees the context, not our reader, when opening fails. A container
  // that asked for more than an allocation may take is the implausible one.
  if (opened == AVERROR(ENOMEM)) throw ValueError(IMPLAUSIBLE_CONTAINER);
  check(opened, "Cannot open the video", path);
  input.format_.reset(raw);
  check_plausible(*input, file_size);
  check(avformat_find_stream_info(input.get(), nullptr), "Cannot read the streams of", path);
  check_plausible(*input, file_size);
  return input;
}

std::unique_ptr<SourceFile> FormatContext::take_file() {
  format_.reset();
  io_.reset();
  std::unique_ptr<SourceFile> file = std::move(source_->file);
  source_.reset();
  return file;
}

std::string demuxer_name(const AVFormatContext& format) {
  const std::string names = format.iformat && format.iformat->name ? format.iformat->name : "";
  return names.substr(0, names.find(','));
}

int first_video_stream(const AVFormatContext& format) {
  // Cover art is stored as a video stream of one picture: it is no video.
  for (unsigned i = 0; i < format.nb_streams; ++i)
    if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(format.streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  return -1;
}

bool has_audio_stream(const AVFormatContext& format) {
  for (unsigned i = 0; i < format.nb_streams; ++i)
    if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
  return false;
}

StreamDecoder::StreamDecoder(AVFormatContext& format, int stream_index, const std::filesystem::path& path)
    : format_(format), index_(stream_index), path_(path), packet_(make_packet()) {
  const AVStream& st = *format.streams[stream_index];
  const AVCodec* codec = avcodec_find_decoder(st.codecpar->codec_id);
  if (!codec) check(AVERROR_DECODER_NOT_FOUND, "Cannot decode the video", path_);
  codec_.reset(avcodec_alloc_context3(codec));
  if (!codec_) throw std::bad_alloc();
  check(avcodec_parameters_to_context(codec_.get(), st.codecpar), "Cannot decode the video", path_);
  codec_->pkt_timebase = st.time_base;
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  codec_->thread_count = 0;  // FFmpeg picks one per core
  check(avcodec_open2(codec_.get(), codec, nullptr), "Cannot decode the video", path_);
  // Other streams are never decoded; let the demuxer skip what it can.
  for (unsigned i = 0; i < format.nb_streams; ++i)
    if (static_cast<int>(i) != stream_index) format.streams[i]->discard = AVDISCARD_ALL;
}

void StreamDecoder::seek(std::int64_t timestamp) {
  check(av_seek_frame(&format_, index_, timestamp, AVSEEK_FLAG_BACKWARD), "Cannot seek in the video", path_);
  avcodec_flush_buffers(codec_.get());
  draining_ = false;
}

bool StreamDecoder::next(AVFrame& frame) {
  for (;;) {
    const int received = avcodec_receive_frame(codec_.get(), &frame);
    if (received >= 0) return true;
    if (received == AVERROR_EOF) return false;
    if (received != AVERROR(EAGAIN)) check(received, "Cannot decode the video", path_);
    if (draining_) return false;

    const int read = av_read_frame(&format_, packet_.get());
    if (read == AVERROR_EOF) {
      // Hand the decoder the end of the stream so that it gives up the frames it holds.
      check(avcodec_send_packet(codec_.get(), nullptr), "Cannot decode the video", path_);
      draining_ = true;
      continue;
    }
    check(read, "Cannot read the video", path_);
    // An empty packet would read as the end of the stream to the decoder.
    if (packet_->stream_index != index_ || packet_->size == 0) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int sent = avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
    check(sent, "Cannot decode the video", path_);
  }
}

double display_rotation(const AVFrame& frame, const AVStream& stream) {
  const std::int32_t* matrix = nullptr;
  if (const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_DISPLAYMATRIX);
      side && side->size >= 9 * sizeof(std::int32_t)) {
    matrix = reinterpret_cast<const std::int32_t*>(side->data);
  } else {
    // Since FFmpeg 5.1 a container's rotation stays on the stream rather than on decoded frames.
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data && size >= 9 * sizeof(std::int32_t)) matrix = reinterpret_cast<const std::int32_t*>(data);
  }
  if (!matrix) return 0.0;
  const double degrees = av_display_rotation_get(matrix);
  return std::isfinite(degrees) ? degrees : 0.0;  // a degenerate matrix gives NaN
}

void check_video_size(int width, int height) {
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > MAX_PIXELS)
    throw ValueError("The video's frame size of " + std::to_string(width) + " \u00d7 " + std::to_string(height) +
                     " pixels is not supported.");
}

FilterChain::FilterChain(const std::string& filters, const AVFrame& sample, AVRational time_base,
                         const std::filesystem::path& path)
    : path_(path), graph_(avfilter_graph_alloc()) {
  if (!graph_) throw std::bad_alloc();
  const AVRational aspect = sample.sample_aspect_ratio.num > 0 && sample.sample_aspect_ratio.den > 0
                                ? sample.sample_aspect_ratio
                                : AVRational{1, 1};
  const std::string args = "video_size=" + std::to_string(sample.width) + "x" + std::to_string(sample.height) +
                           ":pix_fmt=" + std::to_string(sample.format) + ":time_base=" + std::to_string(time_base.num) +
                           "/" + std::to_string(std::max(1, time_base.den)) +
                           ":pixel_aspect=" + std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
  const std::string action = "Cannot set up the color conversion for";
  check(
      avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_.get()),
      action, path);
  check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_.get()),
        action, path);
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    throw std::bad_alloc();
  }
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  const int parsed = avfilter_graph_parse_ptr(graph_.get(), filters.c_str(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  check(parsed, action, path);
  check(avfilter_graph_config(graph_.get(), nullptr), action, path);
}

void FilterChain::run(const AVFrame& in, AVFrame& out) {
  const std::string action = "Cannot convert the colors of a frame of";
  Frame copy = make_frame();
  check(av_frame_ref(copy.get(), &in), action, path_);
  check(av_buffersrc_add_frame_flags(source_, copy.get(), 0), action, path_);
  av_frame_unref(&out);
  check(av_buffersink_get_frame(sink_, &out), action, path_);
}

void to_rgb8(const AVFrame& frame, Scaler& scaler, const std::filesystem::path& path, Image8& out) {
  check_video_size(frame.width, frame.height);
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (!sws_isSupportedInput(format)) {
    const char* name = av_get_pix_fmt_name(format);
    throw std::runtime_error("Cannot convert the frames of " + quoted_name(path) + ": the pixel format " +
                             (name ? name : "unknown") + " is not supported.");
  }
  SwsContext* context =
      sws_getCachedContext(scaler.release(), frame.width, frame.height, format, frame.width, frame.height,
                           AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!context) throw std::runtime_error("Cannot convert the frames of " + quoted_name(path) + " to RGB.");
  scaler.reset(context);
  // No SWS_ACCURATE_RND: it costs twenty times as long for at most one level
  // of difference, which the preview reduction averages away.
  const bool full_range = code_of(frame.color_range) == AVCOL_RANGE_JPEG || is_full_range_format(format);
  // sws_getCoefficients maps the frame's matrix code; unspecified codes give BT.601.
  sws_setColorspaceDetails(context, sws_getCoefficients(code_of(frame.colorspace)), full_range ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);

  // Straight into the image when its rows suit swscale's vector code (as
  // 1920-pixel rows do); otherwise through a buffer with aligned rows.
  if (out.width != frame.width || out.height != frame.height || out.channels != 3)
    out = Image8(frame.width, frame.height, 3);
  const std::size_t row = out.row_size();
  const bool aligned = row % 16 == 0 && reinterpret_cast<std::uintptr_t>(out.data.data()) % 16 == 0;
  const std::size_t stride = aligned ? row : (row + 63) / 64 * 64;
  std::vector<std::uint8_t> buffer(aligned ? 0 : stride * static_cast<std::size_t>(frame.height) + 64);
  std::uint8_t* base =
      aligned ? out.data.data() : buffer.data() + (64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64) % 64;
  std::uint8_t* destination[4] = {base, nullptr, nullptr, nullptr};
  const int destination_stride[4] = {static_cast<int>(stride), 0, 0, 0};
  const int rows = sws_scale(context, frame.data, frame.linesize, 0, frame.height, destination, destination_stride);
  if (rows != frame.height) throw std::runtime_error("Cannot convert the frames of " + quoted_name(path) + " to RGB.");
  if (!aligned)
    for (int y = 0; y < frame.height; ++y) std::memcpy(out.row(y), base + static_cast<std::size_t>(y) * stride, row);
}

}  // namespace fathomly::av
