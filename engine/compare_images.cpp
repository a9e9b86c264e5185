/*
 * Reads a file at full resolution for the compare window and corrects it there. read_full_size
 * yields an 8-bit original and, for RAW and 16-bit photos, their 16-bit samples as well;
 * correct_full_size then corrects from those deep samples when present, else from the 8-bit
 * original, in 64-row bands with a cancel check and a progress report per band.
 */
#include "engine/compare_images.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "color/corrector.h"
#include "engine/photo_export.h"
#include "media/photo.h"
#include "media/video.h"

namespace fathomly {
namespace {

// Rows per band: small enough for a prompt check point and a fine progress
// bar, large enough that the lattice's threads have work.
constexpr int BAND_ROWS = 64;

// 16-bit samples to 8 bits as reduce_to_8_bits does: (v + 128) / 257.
void reduce_row(const std::uint16_t* input, std::uint8_t* output, std::size_t samples) {
  // Rounds to nearest: 65535 gives 255, 128 gives 0, 129 gives 1.
  for (std::size_t i = 0; i < samples; ++i)
    output[i] = static_cast<std::uint8_t>((std::uint32_t{input[i]} + 128u) / 257u);
}

}  // namespace

FullSizeSource read_full_size(const std::filesystem::path& file, const Analysis& analysis, const CancelToken& cancel,
                              const Progress& progress) {
  check_cancel(cancel);
  FullSizeSource source;
  if (analysis.video) {
    // The middle sampled time: the frame the preview shows (Engine::analyze).
    const std::vector<double> times = sample_times(analysis.video->duration);
    report(progress, 0.0, "Reading video frame");
    // With four sampled times, index 2 is taken.
    source.original = video_frame(file, *analysis.video, times[times.size() / 2], cancel);
  } else {
    // The read fills progress 0 to 0.9; the final "Read" report brings it to 1.
    SourcePhoto photo = read_photo(file, cancel, scaled(progress, 0.0, 0.9));
    check_cancel(cancel);
    if (auto* raw = std::get_if<Image16>(&photo.pixels)) {
      // The 8-bit copy is made before the move, which would leave `raw` without its samples.
      source.original = reduce_to_8_bits(*raw);
      source.deep = std::move(*raw);
    } else if (auto* deep = std::get_if<LoadedPhoto16>(&photo.pixels)) {
      source.original = reduce_to_8_bits(deep->photo);
      source.deep = std::move(deep->photo);
    } else {
      source.original = std::move(std::get<LoadedPhoto>(photo.pixels).photo);
    }
  }
  check_cancel(cancel);
  report(progress, 1.0, "Read");
  return source;
}

Image8 correct_full_size(const FullSizeSource& source, const Correction& correction, const CancelToken& cancel,
                         const Progress& progress) {
  check_cancel(cancel);
  const Image8& original = source.original;
  Image8 corrected(original.width, original.height, 3, Image8::Unset{});
  const int height = original.height;
  if (source.deep) {
    const Image16& deep = *source.deep;
    const Corrector<std::uint16_t> corrector(correction);
    // One band buffer, sized for at most 64 rows, is reused; a shorter last band uses only its
    // first rows.
    Image16 band(deep.width, std::min(BAND_ROWS, height), 3, Image16::Unset{});
    for (int y = 0; y < height; y += BAND_ROWS) {
      check_cancel(cancel);
      const int rows = std::min(BAND_ROWS, height - y);
      const std::size_t pixels = static_cast<std::size_t>(rows) * deep.width;
      corrector(deep.row(y), band.data.data(), pixels);
      // Three channels per pixel, so the row reduction gets pixels * 3 samples.
      reduce_row(band.data.data(), corrected.row(y), pixels * 3);
      // For height 100: bands of 64 and 36 rows report 0.64, then 1.0.
      report(progress, static_cast<double>(y + rows) / height, "Correcting");
    }
  } else {
    const Corrector<std::uint8_t> corrector(correction);
    for (int y = 0; y < height; y += BAND_ROWS) {
      check_cancel(cancel);
      const int rows = std::min(BAND_ROWS, height - y);
      // The 8-bit corrector writes straight into the output rows, with no intermediate band.
      corrector(original.row(y), corrected.row(y), static_cast<std::size_t>(rows) * original.width);
      report(progress, static_cast<double>(y + rows) / height, "Correcting");
    }
  }
  check_cancel(cancel);
  return corrected;
}

}  // namespace fathomly
