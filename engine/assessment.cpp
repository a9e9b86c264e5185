#include "engine/assessment.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/media_kind.h"
#include "color/water_estimate.h"
#include "media/raw.h"
#include "media/thumbnail.h"
#include "media/video.h"
#include "platform/file_state.h"

namespace fathomly {
namespace fs = std::filesystem;

namespace {

// The alpha plane resized to exactly width x height with a bicubic filter.
Image8 resize_alpha(const Image8& alpha, int width, int height) {
  return resize(alpha, Size{width, height}, ResizeFilter::Bicubic);
}

// The pixels of `frame` whose alpha is above 128, as an N x 1 image; the whole
// frame when none is visible.
Image8 visible_sample(const Image8& frame, const Image8& alpha) {
  const Image8 mask = resize_alpha(alpha, frame.width, frame.height);
  std::size_t visible = 0;
  for (std::uint8_t a : mask.data) visible += a > 128;
  if (visible == 0) return frame;
  Image8 sample(1, static_cast<int>(visible), 3);
  std::size_t k = 0;
  for (std::size_t i = 0; i < mask.data.size(); ++i) {
    if (mask.data[i] <= 128) continue;
    std::copy_n(frame.data.data() + i * 3, 3, sample.data.data() + k * 3);
    ++k;
  }
  return sample;
}

}  // namespace

Analysis assess_photo(const LoadedPhoto& loaded) { return assess_photo(loaded, thumbnail(loaded.photo)); }

Analysis assess_photo(const LoadedPhoto& loaded, Image8 frame) {
  Analysis analysis;
  analysis.needs_png = loaded.reduced || loaded.metadata.alpha.has_value();
  if (loaded.metadata.alpha) {
    analysis.profile = estimate_both({visible_sample(frame, *loaded.metadata.alpha)});
    analysis.preview = std::move(frame);
  } else {
    // The frame goes to the estimate and on to the analysis without a copy.
    std::vector<Image8> frames;
    frames.push_back(std::move(frame));
    analysis.profile = estimate_both(frames);
    analysis.preview = std::move(frames.front());
  }
  return analysis;
}

Analysis assess_raw(const Image16& developed, const RawDetails& details) {
  Analysis analysis;
  Image8 frame = raw_thumbnail(developed);
  analysis.profile = estimate_both({frame});
  analysis.preview = std::move(frame);
  if (details.damaged_data) {
    for (std::string* warning : {&analysis.profile.warning, &analysis.profile.physical.warning})
      *warning += (warning->empty() ? "" : " ") + std::string(DAMAGED_RAW_WARNING);
  }
  return analysis;
}

Analysis assess_file(const fs::path& path, const CancelToken& cancel, const Progress& progress) {
  const MediaKind kind = media_kind(path);
  if (kind == MediaKind::Raw) {
    // The full-size developed image lives only as long as this call.
    RawDetails details;
    Image16 developed = load_raw(path, cancel, progress, &details);
    return assess_raw(developed, details);
  }
  if (kind == MediaKind::Photo) return assess_photo(load_photo_for_preview(path));
  Analysis analysis;
  analysis.source = platform::file_state(path).identity;  // a link is refused by the reads that follow
  const VideoInfo info = inspect_video(path);
  std::vector<Image8> frames = sample_video(path, info, cancel, progress);
  if (frames.empty()) throw std::runtime_error("No frames could be read from the video.");
  analysis.profile = estimate_both(frames);
  analysis.preview = std::move(frames[frames.size() / 2]);
  analysis.video = info;
  return analysis;
}

}  // namespace fathomly
