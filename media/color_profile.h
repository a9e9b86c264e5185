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
  // 3 samples per pixel in Little CMS's CIELAB encoding: L* 0..100 over the
  // whole sample range, a* and b* offset by 128 (8-bit) or 0x8080 (16-bit).
  Lab,
};

// A transform from an embedded profile to the built-in sRGB profile, perceptual
// intent, no flags, RGB out at the sample width in (8 or 16 bits). One object
// per thread: applying it is not safe from two threads at once.
class ColorTransform {
 public:
  // Fails with "Cannot interpret this photo's color profile: " + Little CMS's
  // own text when the profile cannot be parsed or does not fit the pixels.
  // `bits` is 8 or 16.
  ColorTransform(std::span<const std::uint8_t> icc, SourcePixels pixels, int bits = 8);
  ~ColorTransform();
  ColorTransform(const ColorTransform&) = delete;
  ColorTransform& operator=(const ColorTransform&) = delete;

  // `in` and `out` may be the same buffer when the source has 3 samples per
  // pixel. The sample type must match the transform's `bits`.
  void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);
  void apply(const std::uint16_t* in, std::uint16_t* out, std::size_t pixels);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Converts `image` (3 channels for Rgb and Lab, 4 for Cmyk) to sRGB with one
// transform per core, each on its own band of rows; the result does not depend
// on the number of bands. A 3-channel image is converted in place and returned.
Image8 convert_to_srgb(std::span<const std::uint8_t> icc, Image8 image, SourcePixels pixels);
Image16 convert_to_srgb(std::span<const std::uint8_t> icc, Image16 image, SourcePixels pixels);

// The serialized built-in sRGB profile of Little CMS (cmsCreate_sRGBProfile,
// cmsSaveProfileToMem); made once per process.
const std::vector<std::uint8_t>& builtin_srgb_profile();

}  // namespace fathomly
