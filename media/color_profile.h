#pragma once
// Embedded ICC profiles and the built-in sRGB profile (Little CMS).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/image.h"

namespace fathomly {

// The layout of the pixels handed to a transform.
enum class SourcePixels {
  Rgb,   // 3 samples per pixel
  Cmyk,  // 4 samples per pixel, 0 = no ink
};

// A transform from an embedded profile to the built-in sRGB profile, perceptual
// intent, no flags, 8-bit RGB out. One object per thread: applying it is not
// safe from two threads at once.
class ColorTransform {
 public:
  // Fails with "Cannot interpret this photo's color profile: " + Little CMS's
  // own text when the profile cannot be parsed or does not fit the pixels.
  ColorTransform(std::span<const std::uint8_t> icc, SourcePixels pixels);
  ~ColorTransform();
  ColorTransform(const ColorTransform&) = delete;
  ColorTransform& operator=(const ColorTransform&) = delete;

  // `in` and `out` may be the same buffer when the source is RGB.
  void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Converts `image` (3 channels for Rgb, 4 for Cmyk) to sRGB with one transform
// per core, each on its own band of rows; the result does not depend on the
// number of bands. An RGB image is converted in place and returned.
Image8 convert_to_srgb(std::span<const std::uint8_t> icc, Image8 image, SourcePixels pixels);

// The serialized built-in sRGB profile of Little CMS (cmsCreate_sRGBProfile,
// cmsSaveProfileToMem); made once per process.
const std::vector<std::uint8_t>& builtin_srgb_profile();

}  // namespace fathomly
