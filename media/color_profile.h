#pragma once
// Embedded ICC profiles and the built-in sRGB profile (Little CMS).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/image.h"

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

// An RGB color space as a video-style color description (ITU-T H.273, as in a
// HEIF file's nclx box) names it: the CIE 1931 xy chromaticities of its
// primaries and white point, and its transfer function.
struct RgbColorSpace {
  double red_x = 0.64, red_y = 0.33, green_x = 0.30, green_y = 0.60, blue_x = 0.15, blue_y = 0.06;
  double white_x = 0.3127, white_y = 0.3290;
  enum class Transfer {
    Srgb,     // the sRGB curve; also taken for the BT.709, BT.601 and BT.2020 SDR curves
    Linear,   // linear light
    Gamma22,  // pure power 2.2 (BT.470 System M)
    Gamma28,  // pure power 2.8 (BT.470 System B, G)
    Pq,       // SMPTE ST 2084 (HDR), tone-mapped to SDR
    Hlg,      // ARIB STD-B67 (HDR), tone-mapped to SDR
  };
  Transfer transfer = Transfer::Srgb;
};

// The linear light, 0 to 1, that an HDR signal value (0 to 1) is shown at in
// an SDR copy: the signal in nits (PQ as stated; HLG at its 1000-nit
// reference display, the system gamma 1.2 taken channel by channel) over a
// nominal peak of 100 nits, then the Hable curve normalized to a peak of 1000
// nits — the mapping ffmpeg's zscale (npl=100) and tonemap=hable make of a
// clip without light-level metadata, so that HDR photos and HDR clips come
// out alike.
double hdr_to_sdr_linear(RgbColorSpace::Transfer transfer, double signal);

// The serialized ICC profile of `space`, for converting its pixels to sRGB
// through ColorTransform. HDR transfers are tone-mapped in the profile's
// curves (hdr_to_sdr_linear).
std::vector<std::uint8_t> make_rgb_profile(const RgbColorSpace& space);

// The serialized built-in sRGB profile of Little CMS (cmsCreate_sRGBProfile,
// cmsSaveProfileToMem); made once per process.
const std::vector<std::uint8_t>& builtin_srgb_profile();

}  // namespace fathomly
