#include "media/thumbnail.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "base/errors.h"
#include "base/sample_buffer.h"

namespace fathomly {

namespace {

// Nearest whole side to exact = numerator / denominator when the ratio is
// compared linearly in the side (ties to the smaller side).
int nearest_linear(std::int64_t numerator, std::int64_t denominator) {
  const std::int64_t floor = numerator / denominator;
  const std::int64_t remainder = numerator % denominator;
  return static_cast<int>(2 * remainder > denominator ? floor + 1 : floor);
}

// The largest reduction of one side handed to libswscale. A filter widened by
// the factor has about six taps per skipped pixel (four for bicubic). From
// about 175 taps, libswscale splits the work into a cascade of passes, which
// rounds in between, mixes the channels and cannot take the image in slices;
// and its set-up grows with the factor for every output pixel (seconds for
// the 2,500-fold reduction of a 3 x 3.6-million-pixel photo). A side reduced
// further is halved first, so libswscale always works in one pass. Previews of
// photos under 18,000 pixels on the long side are not affected.
constexpr int kMaxScalerReduction = 24;

// Bytes of padding after a row handed to libswscale (see resize_image).
constexpr std::size_t kScalerSlack = 64;

struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using Scaler = std::unique_ptr<SwsContext, SwsDeleter>;

// What a scaler is set up for: the same set-up scales the same pixels to the
// same result, so a scaler may be used for image after image.
struct ScalerSetup {
  int src_width, src_height, dst_width, dst_height;
  AVPixelFormat format, output;
  int flags;
  bool operator==(const ScalerSetup&) const = default;
};

// Scalers kept for reuse. Setting one up computes its filters, which for a
// Lanczos reduction costs about a sixth of scaling a 3 MP photo; the photos of
// a batch mostly share their size, and so their set-up. A scaler is taken out
// while it works, so no two threads ever use one at once; one that failed is
// not given back.
class ScalerPool {
 public:
  static ScalerPool& instance() {
    static ScalerPool pool;
    return pool;
  }

  // A kept scaler with this set-up, or a new one (null when libswscale refuses).
  Scaler take(const ScalerSetup& setup, const double* params) {
    {
      const std::lock_guard lock(mutex_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->first == setup) {
          Scaler scaler = std::move(it->second);
          idle_.erase(it);
          return scaler;
        }
      }
    }
    return Scaler(sws_getContext(setup.src_width, setup.src_height, setup.format, setup.dst_width, setup.dst_height,
                                 setup.output, setup.flags, nullptr, nullptr, params));
  }

  // Keeps `scaler` for the next image of this set-up, the oldest beyond kKept dropped.
  void give_back(const ScalerSetup& setup, Scaler scaler) {
    const std::lock_guard lock(mutex_);
    idle_.emplace_back(setup, std::move(scaler));
    if (idle_.size() > kKept) idle_.erase(idle_.begin());
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::vector<std::pair<ScalerSetup, Scaler>> idle_;
};

template <class T>
AVPixelFormat pixel_format(int channels) {
  constexpr bool wide = sizeof(T) == 2;
  // libswscale mixes the channels of packed 16-bit RGB; those are resampled one plane at a time.
  if (channels == 3 && !wide) return AV_PIX_FMT_RGB24;
  if (channels == 1) return wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
  throw ValueError("Only images of one or three channels can be resized.");
}

// What libswscale writes for `input`. Packed RGB comes out as planar GBR: with
// full-resolution chroma, libswscale's packed-RGB output is plain C, while its
// planar GBR output does the same integer arithmetic (the same vertical sums,
// the same conversion back from its internal YUV, the same rounding and
// clipping) in vector code, at about half the cost for a 3 MP photo. The
// samples are the same, which the tests check against packed output.
AVPixelFormat output_format(AVPixelFormat input) { return input == AV_PIX_FMT_RGB24 ? AV_PIX_FMT_GBRP : input; }

template <class T>
Image<T> resize_image(const Image<T>& image, Size size, ResizeFilter filter);

// Resamples each channel as its own single-channel plane.
Image16 resize_planes(const Image16& image, Size size, ResizeFilter filter) {
  Image16 out(size.width, size.height, image.channels);
  Image16 plane(image.width, image.height, 1);
  for (int c = 0; c < image.channels; ++c) {
    for (std::size_t i = 0; i < image.pixel_count(); ++i) plane.data[i] = image.data[i * image.channels + c];
    const Image16 resized = resize_image(plane, size, filter);
    for (std::size_t i = 0; i < out.pixel_count(); ++i) out.data[i * out.channels + c] = resized.data[i];
  }
  return out;
}

// Halves the chosen sides by averaging 2 x 2 blocks, or pairs along the one
// side chosen (the last row or column alone when a halved side is odd). Brings
// images within libswscale's limits; a pre-reduction that keeps every source
// pixel contributing.
template <class T>
Image<T> halve(const Image<T>& image, bool columns, bool rows) {
  Image<T> out(columns ? (image.width + 1) / 2 : image.width, rows ? (image.height + 1) / 2 : image.height,
               image.channels);
  for (int y = 0; y < out.height; ++y) {
    const int y0 = rows ? 2 * y : y, y1 = rows ? std::min(2 * y + 1, image.height - 1) : y;
    for (int x = 0; x < out.width; ++x) {
      const int x0 = columns ? 2 * x : x, x1 = columns ? std::min(2 * x + 1, image.width - 1) : x;
      for (int c = 0; c < image.channels; ++c) {
        const unsigned sum = image.at(y0, x0, c) + image.at(y0, x1, c) + image.at(y1, x0, c) + image.at(y1, x1, c);
        out.at(y, x, c) = static_cast<T>((sum + 2) / 4);
      }
    }
  }
  return out;
}

template <class T>
bool fits_swscale(int width, int height, int channels) {
  const std::int64_t row_bytes = static_cast<std::int64_t>(width) * channels * static_cast<std::int64_t>(sizeof(T));
  return av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) >= 0 &&
         row_bytes <= INT32_MAX / 2;
}

template <class T>
bool fits_swscale(const Image<T>& image) {
  return fits_swscale<T>(image.width, image.height, image.channels);
}

// Whether resize_image hands `image` to libswscale as it is, for `size`: not
// the same size, not halved first, and both sizes within libswscale's limits.
template <class T>
bool scales_in_one_pass(const Image<T>& image, Size size) {
  if (size.width == image.width && size.height == image.height) return false;
  if (!fits_swscale(image) || !fits_swscale<T>(size.width, size.height, image.channels)) return false;
  return image.width / size.width <= kMaxScalerReduction && image.height / size.height <= kMaxScalerReduction;
}

// One libswscale pass over an image whose rows may arrive a few at a time,
// top to bottom: feeding them all at once or in any number of slices gives the
// same output, because libswscale keeps the rows its filter still needs.
//
// libswscale's vector code reads up to 16 bytes from where a source row
// starts, however narrow the row, and writes up to 8 past the end of an
// output row. Inside the image that lands on later rows; near the end of the
// image it would leave the allocation. So the rows that end within
// kScalerSlack bytes of the end go in as a slice of their own, from a padded
// copy, and the output is written to a buffer with padded rows.
template <class T>
class SliceScaler {
 public:
  SliceScaler(int width, int height, int channels, Size size, ResizeFilter filter)
      : height_(height), channels_(channels), size_(size) {
    const AVPixelFormat format = pixel_format<T>(channels);
    // Full-resolution chroma in and out plus accurate rounding keep libswscale on
    // its per-channel RGB path: no subsampled color-difference round trip, no dither.
    const int flags = (filter == ResizeFilter::Lanczos ? SWS_LANCZOS : SWS_BICUBIC) | SWS_FULL_CHR_H_INT |
                      SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;
    double lobes[2] = {3.0, 0.0};
    const double* params = filter == ResizeFilter::Lanczos ? lobes : nullptr;
    setup_ = ScalerSetup{width, height, size.width, size.height, format, output_format(format), flags};
    planes_ = setup_.output == AV_PIX_FMT_GBRP ? 3 : 1;
    in_row_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) * sizeof(T);
    out_row_ = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(channels / planes_) * sizeof(T);
    out_stride_ = (out_row_ + kScalerSlack - 1) / kScalerSlack * kScalerSlack;
    plane_bytes_ = out_stride_ * static_cast<std::size_t>(size.height) + kScalerSlack;
    buffer_.resize(plane_bytes_ * static_cast<std::size_t>(planes_));
    context_ = ScalerPool::instance().take(setup_, params);
    if (!context_) throw std::runtime_error("The image scaler could not be set up for this size.");
    const int tail = static_cast<int>(std::min<std::size_t>(height, 1 + (kScalerSlack + in_row_ - 1) / in_row_));
    head_ = height - tail;
  }

  // Rows [0, rows) of the image starting at `pixels` are final: those not yet
  // fed go to the scaler, the last few only once all are there.
  void feed(const T* pixels, int rows) {
    const int src_stride[4] = {static_cast<int>(in_row_), 0, 0, 0};
    std::uint8_t* dst[4] = {nullptr, nullptr, nullptr, nullptr};
    int dst_stride[4] = {0, 0, 0, 0};
    for (int p = 0; p < planes_; ++p) {  // planar GBR: green, blue, red
      dst[p] = buffer_.data() + static_cast<std::size_t>(p) * plane_bytes_;
      dst_stride[p] = static_cast<int>(out_stride_);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
    const int direct = std::min(rows, head_);
    if (direct > fed_) {
      const std::uint8_t* src[4] = {bytes + static_cast<std::size_t>(fed_) * in_row_, nullptr, nullptr, nullptr};
      produced_ += sws_scale(context_.get(), src, src_stride, fed_, direct - fed_, dst, dst_stride);
      fed_ = direct;
    }
    if (rows >= height_ && fed_ < height_) {
      const int tail = height_ - head_;
      std::vector<std::uint8_t> tail_rows(in_row_ * static_cast<std::size_t>(tail) + kScalerSlack);
      std::memcpy(tail_rows.data(), bytes + static_cast<std::size_t>(head_) * in_row_,
                  in_row_ * static_cast<std::size_t>(tail));
      const std::uint8_t* src[4] = {tail_rows.data(), nullptr, nullptr, nullptr};
      produced_ += sws_scale(context_.get(), src, src_stride, head_, tail, dst, dst_stride);
      fed_ = height_;
    }
  }

  // The scaled image, once every row was fed; the scaler goes back to the pool.
  Image<T> result() {
    if (fed_ != height_ || produced_ != size_.height)
      throw std::runtime_error("The image scaler failed to resize the image.");
    ScalerPool::instance().give_back(setup_, std::move(context_));
    Image<T> out(size_.width, size_.height, channels_, typename Image<T>::Unset{});
    if (planes_ == 1) {
      for (int y = 0; y < size_.height; ++y)
        std::memcpy(out.row(y), buffer_.data() + static_cast<std::size_t>(y) * out_stride_, out_row_);
      return out;
    }
    for (int y = 0; y < size_.height; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * out_stride_;
      const T* green = reinterpret_cast<const T*>(buffer_.data() + at);
      const T* blue = reinterpret_cast<const T*>(buffer_.data() + plane_bytes_ + at);
      const T* red = reinterpret_cast<const T*>(buffer_.data() + 2 * plane_bytes_ + at);
      T* row = out.row(y);
      for (int x = 0; x < size_.width; ++x) {
        row[3 * x] = red[x];
        row[3 * x + 1] = green[x];
        row[3 * x + 2] = blue[x];
      }
    }
    return out;
  }

 private:
  int height_, channels_;
  Size size_;
  ScalerSetup setup_{};
  std::size_t in_row_ = 0;
  int planes_ = 1;              // 3 for planar GBR output
  std::size_t out_row_ = 0;     // bytes of one output row of one plane
  std::size_t out_stride_ = 0;  // the same, padded
  std::size_t plane_bytes_ = 0;
  // Written by the scaler before it is read; its samples start unset.
  std::vector<std::uint8_t, SampleAllocator<std::uint8_t>> buffer_;
  Scaler context_;
  int head_ = 0;      // rows fed from the image itself; the rest from a padded copy
  int fed_ = 0;       // rows given to the scaler so far
  int produced_ = 0;  // output rows it has written
};

template <class T>
Image<T> resize_image(const Image<T>& image, Size size, ResizeFilter filter) {
  if (size.width < 1 || size.height < 1) throw ValueError("A resized image needs at least one pixel on each side.");
  if (image.empty()) throw ValueError("An empty image cannot be resized.");
  if (image.channels != 1 && image.channels != 3)
    throw ValueError("Only images of one or three channels can be resized.");
  if (size.width == image.width && size.height == image.height) return image;
  if constexpr (sizeof(T) == 2) {
    if (image.channels != 1) return resize_planes(image, size, filter);
  }
  const bool too_large = !fits_swscale(image);
  const bool halve_columns = too_large || image.width / size.width > kMaxScalerReduction;
  const bool halve_rows = too_large || image.height / size.height > kMaxScalerReduction;
  if (halve_columns || halve_rows) {
    if ((halve_columns && image.width / 2 < size.width) || (halve_rows && image.height / 2 < size.height))
      throw ValueError("This image is too large to be resized.");
    return resize_image(halve(image, halve_columns, halve_rows), size, filter);
  }
  if (!fits_swscale<T>(size.width, size.height, image.channels))
    throw ValueError("The requested image size is too large.");
  SliceScaler<T> scaler(image.width, image.height, image.channels, size, filter);
  scaler.feed(image.data.data(), image.height);
  return scaler.result();
}

}  // namespace

Size thumbnail_size(int width, int height, int edge) {
  if (width < 1 || height < 1) throw ValueError("An image needs at least one pixel on each side.");
  if (edge < 1) throw ValueError("A preview edge needs at least one pixel.");
  if (width <= edge && height <= edge) return {width, height};
  const std::int64_t w = width, h = height, e = edge;
  if (width <= height) {
    // The ratio width / edge is linear in the width: take the nearer whole width to edge * a.
    return {std::max(1, nearest_linear(e * w, h)), edge};
  }
  // edge / height is not linear in the height: compare the two candidates'
  // distances from a = w / h exactly. With r = (e * h) mod w:
  // |e / floor - a| = r / (floor * h), |e / ceil - a| = (w - r) / (ceil * h).
  const std::int64_t floor = e * h / w;
  const std::int64_t remainder = e * h % w;
  std::int64_t target = floor;
  if (remainder != 0) {
    const std::int64_t ceil = floor + 1;
    if (remainder * ceil > (w - remainder) * floor) target = ceil;
  }
  return {edge, static_cast<int>(std::max<std::int64_t>(1, target))};
}

Image8 thumbnail(const Image8& photo, int edge) {
  if (photo.channels != 3) throw ValueError("A preview frame is made from an 8-bit RGB image.");
  return resize(photo, thumbnail_size(photo.width, photo.height, edge), ResizeFilter::Lanczos);
}

// Rows handed to libswscale at once: fewer wake-ups than the decoder's batches.
constexpr int kFollowRows = 64;

struct ThumbnailFollower::State {
  const Image8& image;
  Size size;
  std::optional<SliceScaler<std::uint8_t>> scaler;  // while the image is followed
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  bool abandoned = false;
  std::exception_ptr error;  // the scaler's, written by the thread before it ends
  std::thread worker;
  bool on_reporting_thread = false;
  int fed = 0;  // rows given to the scaler on the reporting thread

  State(const Image8& followed, Size frame) : image(followed), size(frame) {}

  void follow() {
    try {
      for (int fed = 0; fed < image.height;) {
        int rows = 0;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return abandoned || ready >= std::min(image.height, fed + kFollowRows); });
          if (abandoned) return;
          rows = ready;
        }
        scaler->feed(image.data.data(), rows);
        fed = rows;
      }
    } catch (...) {
      error = std::current_exception();
    }
  }

  void stop() {
    {
      const std::lock_guard lock(mutex);
      abandoned = true;
    }
    changed.notify_all();
    worker.join();
  }
};

ThumbnailFollower::ThumbnailFollower(const Image8& image, int edge, Following following) {
  if (image.channels != 3) throw ValueError("A preview frame is made from an 8-bit RGB image.");
  state_ = std::make_unique<State>(image, thumbnail_size(image.width, image.height, edge));
  State& s = *state_;
  if (!scales_in_one_pass(image, s.size)) return;
  s.scaler.emplace(image.width, image.height, 3, s.size, ResizeFilter::Lanczos);
  if (following == Following::ReportingThread) {
    s.on_reporting_thread = true;
    return;
  }
  try {
    s.worker = std::thread([&s] { s.follow(); });
  } catch (const std::system_error&) {
    // No thread to be had: finish() scales the whole image.
    s.scaler.reset();
  }
}

ThumbnailFollower::~ThumbnailFollower() {
  if (state_->worker.joinable()) state_->stop();
}

void ThumbnailFollower::rows_ready(int rows) {
  State& s = *state_;
  if (s.on_reporting_thread) {
    // In steps as large as the following thread takes.
    const int ready = std::min(rows, s.image.height);
    if (ready >= std::min(s.image.height, s.fed + kFollowRows)) {
      s.scaler->feed(s.image.data.data(), ready);
      s.fed = ready;
    }
    return;
  }
  {
    const std::lock_guard lock(s.mutex);
    s.ready = std::max(s.ready, std::min(rows, s.image.height));
  }
  s.changed.notify_all();
}

Image8 ThumbnailFollower::finish() {
  State& s = *state_;
  if (s.on_reporting_thread) {
    if (s.fed < s.image.height) s.scaler->feed(s.image.data.data(), s.image.height);
    s.fed = s.image.height;
    return s.scaler->result();
  }
  if (!s.worker.joinable()) return resize(s.image, s.size, ResizeFilter::Lanczos);
  rows_ready(s.image.height);
  s.worker.join();
  if (s.error) std::rethrow_exception(s.error);
  return s.scaler->result();
}

Image8 resize(const Image8& image, Size size, ResizeFilter filter) { return resize_image(image, size, filter); }

Image16 resize(const Image16& image, Size size, ResizeFilter filter) { return resize_image(image, size, filter); }

}  // namespace fathomly
