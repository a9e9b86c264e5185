#pragma once
// Reading ordinary photos (JPEG, PNG, TIFF, WebP) into upright 8-bit sRGB.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "media/image.h"

namespace fathomly {

// What the export carries into the corrected copy.
struct PhotoMetadata {
  std::optional<std::vector<std::uint8_t>> exif;  // rewritten EXIF block, starting "Exif\0\0"
  std::vector<std::uint8_t> icc_profile;          // serialized built-in sRGB profile, always present
  std::optional<Image8> alpha;                    // 1 channel, photo's size; 0 transparent, 255 opaque
};

struct LoadedPhoto {
  Image8 photo;  // upright RGB, 3 channels
  PhotoMetadata metadata;
};

// Full-resolution load. Fails with the refusal texts of the photo loader, the
// decoders' own errors or the system's.
LoadedPhoto load_photo(const std::filesystem::path& path);

// Same steps as load_photo, but a JPEG may be decoded with DCT scaling to the
// smallest scale that keeps both sides at least twice the preview's target
// size; `thumbnail(result.photo, edge)` then gives the preview frame, and
// `alpha`, when present, has the returned photo's size. Other formats return
// the full-resolution load.
LoadedPhoto load_photo_for_preview(const std::filesystem::path& path, int edge = 720);

// The serialized built-in sRGB ICC profile of Little CMS.
const std::vector<std::uint8_t>& srgb_icc_profile();

}  // namespace fathomly
