#pragma once
#include <memory>

#include "base/image.h"

namespace fathomly {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Size of the preview frame of a width x height image fitted within edge x edge:
// no enlargement, aspect ratio kept, the short side rounded to the nearer ratio
// (the smaller on a tie), never below 1.
Size thumbnail_size(int width, int height, int edge = 720);

// The preview frame of an 8-bit RGB image: Lanczos-3 resampling widened by the
// reduction factor (libswscale). The input is not changed.
Image8 thumbnail(const Image8& photo, int edge = 720);

// Where a follower scales the rows it is given.
enum class Following {
  // On a thread of its own, beside the decoder: a lone read keeps two cores busy.
  OwnThread,
  // On the thread that reports the rows, as they come: when other work keeps
  // every core busy already, the rows are scaled while they are still in the
  // cache, and no thread is added to the ones competing for the cores.
  ReportingThread,
};

// thumbnail(image, edge), made while the image's rows are still being written,
// top to bottom, so that the frame is ready soon after the last row. The
// samples are read in place: the caller keeps `image` and its buffer where they
// are and leaves the final rows unchanged until finish() returns. An image
// libswscale cannot take in one pass (reduced more than 24-fold, or beyond its
// limits) is resized by finish() itself. A follower destroyed unfinished stops
// its thread. The frame is the same whichever thread scales it.
class ThumbnailFollower {
 public:
  explicit ThumbnailFollower(const Image8& image, int edge = 720, Following following = Following::OwnThread);
  ~ThumbnailFollower();
  ThumbnailFollower(const ThumbnailFollower&) = delete;
  ThumbnailFollower& operator=(const ThumbnailFollower&) = delete;

  // Rows 0 to rows - 1 now hold their final values. With
  // Following::ReportingThread, scales them before it returns once enough
  // have come, and raises the scaler's failure.
  void rows_ready(int rows);
  // Declares every row final and returns the frame; raises the scaler's failure.
  Image8 finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

enum class ResizeFilter {
  Lanczos,  // three lobes
  Bicubic,
};

// Resamples an image of 1 or 3 channels to `size` with libswscale; a reduction
// widens the filter by its factor, so every source pixel contributes. Channels
// are resampled independently (no color-space round trip), and a uniform image
// stays uniform. Returns a copy when the size is the image's own.
Image8 resize(const Image8& image, Size size, ResizeFilter filter = ResizeFilter::Lanczos);
Image16 resize(const Image16& image, Size size, ResizeFilter filter = ResizeFilter::Lanczos);

}  // namespace fathomly
