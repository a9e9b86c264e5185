#include "media/video.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>

#include "base/errors.h"
#include "media/av_adapter.h"
#include "media/thumbnail.h"
#include "media/video_signal.h"

namespace fathomly {

namespace {

constexpr const char* NO_VIDEO_STREAM = "No video stream was found.";
constexpr int PREVIEW_EDGE = 720;
constexpr const char* NO_DURATION = "Cannot determine video duration.";
constexpr const char* UNPROBED_STREAM =
    "FFmpeg could not read the video stream's frame size; the file may be damaged, incomplete or in an unsupported "
    "codec.";

// The depth of the deepest component of the stream's pixel format; 8 when it states none.
int sample_bits(const AVCodecParameters& codec) {
  if (codec.format == AV_PIX_FMT_NONE) return 8;
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(codec.format));
  if (!descriptor) return 8;
  int bits = 8;
  for (int i = 0; i < descriptor->nb_components; ++i) bits = std::max(bits, descriptor->comp[i].depth);
  return bits;
}

// Code points of ITU-T H.273, as the stream states them.
VideoColor color_of(const AVCodecParameters& codec) {
  VideoColor color;
  color.primaries = av::code_of(codec.color_primaries);
  color.transfer = av::code_of(codec.color_trc);
  color.matrix = av::code_of(codec.color_space);
  color.range = av::code_of(codec.color_range);
  return color;
}

// Seconds; the stream's own statement wins, even when it says 0.
double stream_duration(const AVFormatContext& format, const AVStream& stream) {
  if (stream.duration != AV_NOPTS_VALUE) return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  if (format.duration != AV_NOPTS_VALUE) return static_cast<double>(format.duration) / AV_TIME_BASE;
  return 0.0;
}

// Timestamp in the stream's time base of `seconds` after `origin`; refuses
// values that do not fit in 64 bits rather than wrapping around.
std::int64_t target_timestamp(std::int64_t origin, double seconds, AVRational time_base) {
  const double base = static_cast<double>(time_base.num) / static_cast<double>(time_base.den);
  const double ticks = std::trunc(seconds / base);
  constexpr double limit = 4.0e18;  // comfortably inside int64_t
  if (!std::isfinite(ticks) || std::fabs(ticks) > limit || std::abs(static_cast<double>(origin)) > limit)
    throw ValueError(NO_DURATION);
  return origin + static_cast<std::int64_t>(ticks);
}

// Exact quarter turns counter-clockwise.
Image8 quarter_turns(const Image8& image, int turns) {
  const int w = image.width, h = image.height, c = image.channels;
  turns = ((turns % 4) + 4) % 4;
  if (turns == 0) return image;
  Image8 out = turns == 2 ? Image8(w, h, c) : Image8(h, w, c);
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* row = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      int sx = 0, sy = 0;
      if (turns == 1) {  // counter-clockwise: the right edge becomes the top
        sx = w - 1 - y;
        sy = x;
      } else if (turns == 2) {
        sx = w - 1 - x;
        sy = h - 1 - y;
      } else {  // clockwise: the left edge becomes the top
        sx = y;
        sy = h - 1 - x;
      }
      const std::uint8_t* source = image.row(sy) + static_cast<std::size_t>(sx) * c;
      std::copy(source, source + c, row + static_cast<std::size_t>(x) * c);
    }
  }
  return out;
}

// Any other angle: bilinear resampling about the centre, black where the
// enlarged canvas has no source pixels.
Image8 rotate_freely(const Image8& image, double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  const double cs = std::cos(radians), sn = std::sin(radians);
  const double w = image.width, h = image.height;
  // A hair of slack keeps rounding noise from adding a row or column.
  const int out_w = std::max(1, static_cast<int>(std::ceil(std::fabs(w * cs) + std::fabs(h * sn) - 1e-6)));
  const int out_h = std::max(1, static_cast<int>(std::ceil(std::fabs(w * sn) + std::fabs(h * cs) - 1e-6)));
  av::check_video_size(out_w, out_h);
  Image8 out(out_w, out_h, image.channels);
  const int c = image.channels;
  const double cx = w / 2.0, cy = h / 2.0, ox = out_w / 2.0, oy = out_h / 2.0;
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      // Inverse of the counter-clockwise turn, in image coordinates (y down).
      const double dx = x + 0.5 - ox, dy = y + 0.5 - oy;
      const double sx = dx * cs - dy * sn + cx - 0.5;
      const double sy = dx * sn + dy * cs + cy - 0.5;
      if (sx <= -1.0 || sy <= -1.0 || sx >= w || sy >= h) continue;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      for (int ch = 0; ch < c; ++ch) {
        double sum = 0.0;
        for (int j = 0; j < 2; ++j) {
          const int yy = y0 + j;
          if (yy < 0 || yy >= image.height) continue;
          for (int i = 0; i < 2; ++i) {
            const int xx = x0 + i;
            if (xx < 0 || xx >= image.width) continue;
            sum += image.at(yy, xx, ch) * (i ? fx : 1.0 - fx) * (j ? fy : 1.0 - fy);
          }
        }
        out.at(y, x, ch) = static_cast<std::uint8_t>(std::clamp(std::nearbyint(sum), 0.0, 255.0));
      }
    }
  }
  return out;
}

// Seeks to `target` and leaves in `candidate` the first frame at or after it,
// or the last one before the stream ends; false when no frame was decoded.
bool frame_at(av::StreamDecoder& decoder, std::int64_t target, av::Frame& decoded, av::Frame& candidate,
              const CancelToken& cancel) {
  decoder.seek(target);
  bool found = false;
  av_frame_unref(candidate.get());
  while (decoder.next(*decoded)) {
    check_cancel(cancel);
    av_frame_unref(candidate.get());
    av_frame_move_ref(candidate.get(), decoded.get());
    found = true;
    if (candidate->pts == AV_NOPTS_VALUE || candidate->pts >= target) break;
  }
  return found;
}

// The size of the canvas that holds `width` x `height` turned by `degrees`.
std::pair<double, double> turned_size(double width, double height, double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  const double cs = std::fabs(std::cos(radians)), sn = std::fabs(std::sin(radians));
  return {width * cs + height * sn, width * sn + height * cs};
}

}  // namespace

Image8 upright_preview(const Image8& frame, double degrees) {
  if (degrees == 0.0 || !std::isfinite(degrees)) return thumbnail(frame);
  // The frame is reduced before it is turned: turned first, a long thin frame
  // would fill a canvas of its length squared (31000 x 16 at 45 degrees: 480
  // megapixels) only to be reduced to 720 pixels a side. It is reduced to
  // twice the preview's scale, so that the last reduction still filters it.
  const auto [turned_w, turned_h] = turned_size(frame.width, frame.height, degrees);
  const double scale = 2.0 * PREVIEW_EDGE / std::max(turned_w, turned_h);
  if (scale >= 1.0) return thumbnail(rotate_expanded(frame, degrees));
  const int edge = std::max(1, static_cast<int>(std::ceil(std::max(frame.width, frame.height) * scale)));
  return thumbnail(rotate_expanded(thumbnail(frame, edge), degrees));
}

Image8 rotate_expanded(const Image8& image, double degrees) {
  if (!std::isfinite(degrees)) return image;
  const double quarters = degrees / 90.0;
  const double nearest = std::nearbyint(quarters);
  if (std::fabs(quarters - nearest) < 1e-9) return quarter_turns(image, static_cast<int>(std::fmod(nearest, 4.0)));
  return rotate_freely(image, degrees);
}

OpenedVideo open_video_for_encoding(const std::filesystem::path& path) {
  av::FormatContext input = av::open_input(path);
  std::string demuxer = av::demuxer_name(*input);
  if (demuxer.empty()) av::check(AVERROR_DEMUXER_NOT_FOUND, "Cannot open the video", path);
  return OpenedVideo{input.take_file(), std::move(demuxer)};
}

namespace {

VideoInfo inspect(const std::filesystem::path& path) {
  const av::FormatContext format = av::open_input(path);
  const int index = av::first_video_stream(*format);
  if (index < 0) throw ValueError(NO_VIDEO_STREAM);
  const AVStream& stream = *format->streams[index];
  const AVCodecParameters& codec = *stream.codecpar;
  // FFmpeg leaves the size at 0 when it could not probe the stream (no decodable
  // picture in what it read); saying so beats reporting a frame size of 0 x 0.
  if (!avcodec_find_decoder(codec.codec_id))
    throw ValueError(std::string("This clip's video is coded as ") + avcodec_get_name(codec.codec_id) +
                     ", which this installation's FFmpeg cannot decode; convert it to H.264 or HEVC with the "
                     "camera's or an editor's software first.");
  if (codec.width == 0 || codec.height == 0) throw ValueError(UNPROBED_STREAM);

  const VideoColor color = color_of(codec);
  const VideoSignal signal = classify_video(sample_bits(codec), color);

  const double duration = stream_duration(*format, stream);
  if (!(duration > 0.0) || !std::isfinite(duration)) throw ValueError(NO_DURATION);

  av::check_video_size(codec.width, codec.height);

  VideoInfo info;
  info.duration = duration;
  info.width = codec.width;
  info.height = codec.height;
  const AVRational rate = stream.avg_frame_rate;
  info.fps = rate.num == 0 || rate.den == 0 ? 30.0 : static_cast<double>(rate.num) / rate.den;
  info.audio = av::has_audio_stream(*format);
  info.signal = signal;
  info.color = color;
  return info;
}

}  // namespace

int sample_count(double duration) {
  const double count = std::floor(duration / 3.0) + 1.0;
  if (!(count >= 3.0)) return 3;  // also for NaN
  return count >= 12.0 ? 12 : static_cast<int>(count);
}

std::vector<double> sample_times(double duration) {
  const int count = sample_count(duration);
  const double start = 0.05 * duration, end = 0.90 * duration;
  std::vector<double> times(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    times[static_cast<std::size_t>(i)] = i == count - 1 ? end : start + i * (end - start) / (count - 1);
  return times;
}

namespace {

// The first video stream of a file, opened for decoding, and the time its
// frames count from (the stream's time base). Fails with ValueError when the
// file holds no video stream.
struct OpenedStream {
  explicit OpenedStream(const std::filesystem::path& path)
      : format(av::open_input(path)),
        decoder(*format, video_stream(*format), path),
        origin(decoder.stream().start_time != AV_NOPTS_VALUE ? decoder.stream().start_time : 0) {}

  static int video_stream(AVFormatContext& format) {
    const int index = av::first_video_stream(format);
    if (index < 0) throw ValueError(NO_VIDEO_STREAM);
    return index;
  }

  av::FormatContext format;
  av::StreamDecoder decoder;  // reads `format`, which is made first
  std::int64_t origin;
};

// Decoded frames to 8-bit RGB as the copy sees them: an HDR or BT.2020
// clip's frames go through the export's own conversion to SDR BT.709 (a chain
// kept while the frames keep their size and format), other clips' straight
// through libswscale.
class RgbFrames {
 public:
  RgbFrames(const VideoInfo& info, const AVStream& stream, const std::filesystem::path& path)
      : conversion_(sdr_conversion_filter(info)), stream_(stream), path_(path) {}

  // `frame` as 8-bit RGB in `rgb`; `frame` is left as it was.
  void convert(const AVFrame& frame, Image8& rgb) {
    if (conversion_.empty()) {
      av::to_rgb8(frame, scaler_, path_, rgb);
      return;
    }
    if (!chain_ || frame.width != width_ || frame.height != height_ || frame.format != format_) {
      chain_.reset();
      // To 8-bit RGB inside the chain: libswscale goes from planar 16-bit RGB
      // to packed RGB through its YUV stage, which to_rgb8's tables are not set for.
      chain_.emplace(conversion_ + ",format=rgb24", frame, stream_.time_base, path_);
      width_ = frame.width;
      height_ = frame.height;
      format_ = frame.format;
    }
    chain_->run(frame, *converted_);
    av::to_rgb8(*converted_, scaler_, path_, rgb);
    av_frame_unref(converted_.get());
  }

 private:
  const std::string conversion_;
  const AVStream& stream_;
  const std::filesystem::path& path_;
  std::optional<av::FilterChain> chain_;
  int width_ = 0, height_ = 0, format_ = -1;
  av::Frame converted_ = av::make_frame();
  av::Scaler scaler_;
};

std::vector<Image8> sample(const std::filesystem::path& path, const VideoInfo& info, const CancelToken& cancel,
                           const Progress& progress) {
  if (!(info.duration > 0.0) || !std::isfinite(info.duration)) throw ValueError(NO_DURATION);
  const std::vector<double> times = sample_times(info.duration);
  const int count = static_cast<int>(times.size());

  OpenedStream opened(path);
  av::StreamDecoder& decoder = opened.decoder;
  const AVStream& stream = decoder.stream();
  const std::int64_t origin = opened.origin;

  av::Frame decoded = av::make_frame();
  av::Frame candidate = av::make_frame();
  // So that the preview shows what the copy will look like.
  RgbFrames to_rgb(info, stream, path);
  Image8 rgb;  // one full-size frame, reused for every sample
  std::vector<Image8> frames;
  frames.reserve(times.size());

  for (int i = 0; i < count; ++i) {
    check_cancel(cancel);
    const std::int64_t target = target_timestamp(origin, times[static_cast<std::size_t>(i)], stream.time_base);
    if (frame_at(decoder, target, decoded, candidate, cancel)) {
      const double rotation = av::display_rotation(*candidate, stream);
      to_rgb.convert(*candidate, rgb);
      av_frame_unref(candidate.get());
      frames.push_back(upright_preview(rgb, rotation));
    }
    report(progress, static_cast<double>(i + 1) / count, "Assessing sampled frames");
  }

  if (frames.empty()) throw ValueError("No decodable frames were found.");
  return frames;
}

}  // namespace

VideoInfo inspect_video(const std::filesystem::path& path) {
  try {
    return inspect(path);
  } catch (const std::bad_alloc&) {
    throw MemoryError(not_enough_memory("video"));
  }
}

std::vector<Image8> sample_video(const std::filesystem::path& path, const VideoInfo& info, const CancelToken& cancel,
                                 const Progress& progress) {
  try {
    return sample(path, info, cancel, progress);
  } catch (const std::bad_alloc&) {
    throw MemoryError(not_enough_memory("video"));
  }
}

Image8 video_frame(const std::filesystem::path& path, const VideoInfo& info, double seconds,
                   const CancelToken& cancel) {
  OpenedStream opened(path);
  av::StreamDecoder& decoder = opened.decoder;
  const AVStream& stream = decoder.stream();
  const std::int64_t origin = opened.origin;
  av::Frame decoded = av::make_frame();
  av::Frame candidate = av::make_frame();
  check_cancel(cancel);
  if (!frame_at(decoder, target_timestamp(origin, seconds, stream.time_base), decoded, candidate, cancel))
    throw ValueError("No decodable frames were found.");
  // As sample_video converts its frames, so the frame matches the preview and the copy.
  RgbFrames to_rgb(info, stream, path);
  Image8 rgb;
  to_rgb.convert(*candidate, rgb);
  const double rotation = av::display_rotation(*candidate, stream);
  return rotation != 0.0 ? rotate_expanded(rgb, rotation) : rgb;
}

}  // namespace fathomly
