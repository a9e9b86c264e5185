/*
 * Builds the 256-row float curve of a correction, turns it into an integer table for each sample
 * type, and applies that table to interleaved RGB pixels. make_lut maps each level through the
 * profile's black and white points, per-channel gains and gamma, blends the result with the
 * identity by strength, and passes it through the contrast curve. quantize_lut reads the curve
 * directly for 8 bits and interpolates between its rows for 16 bits. apply_table builds a Lookup
 * once, and bands::run hands runs of pixels to threads that only read it. The float instantiations
 * always throw ValueError.
 */
#include "color/curve.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "base/errors.h"
#include "color/bands.h"
#include "color/contrast.h"
#include "color/numeric.h"

namespace fathomly {
namespace {

using numeric::clamp;

constexpr const char* kCorrectionTypeError = "Color correction requires unsigned 8-bit or 16-bit RGB.";

template <class T>
constexpr bool kIntegerSample = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>;

// Rounds a value already limited to 0..max to the nearest integer, ties to even.
template <class T, class F>
T round_sample(F value) {
  return static_cast<T>(std::nearbyint(value));
}

// Lookup tables prepared once per apply_table call and shared by the threads.
template <class T>
struct Lookup;

// 8-bit samples: two neighbouring samples at a time through a 65,536-entry table
// of sample pairs. Twelve bytes (four pixels) hold the pairs RG, BR, GB, RG, BR,
// GB, so three pair tables cover every position; each entry is exactly the two
// per-channel lookups side by side.
template <>
struct Lookup<std::uint8_t> {
  std::uint8_t single[3][256];
  std::vector<std::uint16_t> pairs;  // 3 x 65536, or empty for short runs

  static constexpr std::size_t kPairsFrom = std::size_t{1} << 18;  // pixels; below this the build costs more

  Lookup(const ChannelTable<std::uint8_t>& table, std::size_t pixels) {
    for (int v = 0; v < 256; ++v)
      for (int c = 0; c < 3; ++c) single[c][v] = table.rows[v][c];
    // Short runs leave pairs empty, and run() then uses only the single tables.
    if (pixels < kPairsFrom) return;
    pairs.resize(3 * 65536);
    for (int phase = 0; phase < 3; ++phase) {
      // Phase 0 pairs channels 0,1 (RG), phase 1 pairs 2,0 (BR) and phase 2 pairs 1,2 (GB). These
      // match the channel order at byte offsets 0, 2 and 4 of every six bytes.
      const std::uint8_t* first = single[(2 * phase) % 3];
      const std::uint8_t* second = single[(2 * phase + 1) % 3];
      std::uint16_t* out = pairs.data() + phase * 65536;
      for (int b = 0; b < 256; ++b)
        for (int a = 0; a < 256; ++a) {
          // Indexed and filled through memcpy, so the byte order of the machine never matters.
          const std::uint8_t key[2] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
          const std::uint8_t value[2] = {first[a], second[b]};
          std::uint16_t k, v;
          std::memcpy(&k, key, 2);
          std::memcpy(&v, value, 2);
          out[k] = v;
        }
    }
  }

  void run(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const {
    std::size_t i = 0;
    const std::size_t samples = 3 * pixels;
    if (!pairs.empty()) {
      const std::uint16_t* rg = pairs.data();
      const std::uint16_t* br = rg + 65536;
      const std::uint16_t* gb = br + 65536;
      // Moves two bytes through memcpy because the offsets may be odd and the buffers unaligned.
      // Each pair is read before its own two bytes are written and touches no others, so input may
      // equal output.
      auto pair = [&](const std::uint16_t* t, std::size_t at) {
        std::uint16_t k;
        std::memcpy(&k, in + at, 2);
        const std::uint16_t v = t[k];
        std::memcpy(out + at, &v, 2);
      };
      // Each step covers four pixels as six pairs and ends on a pixel boundary. The per-sample
      // loop then handles the last 0 to 9 samples, or the whole run when pairs is empty.
      for (; i + 12 <= samples; i += 12) {
        pair(rg, i);
        pair(br, i + 2);
        pair(gb, i + 4);
        pair(rg, i + 6);
        pair(br, i + 8);
        pair(gb, i + 10);
      }
    }
    for (; i < samples; i += 3) {
      out[i] = single[0][in[i]];
      out[i + 1] = single[1][in[i + 1]];
      out[i + 2] = single[2][in[i + 2]];
    }
  }
};

// 16-bit samples: one planar table per channel.
template <>
struct Lookup<std::uint16_t> {
  std::vector<std::uint16_t> planes;  // 3 x 65536

  // Transposes the row-per-level table into one contiguous 65536-entry array per channel. It is
  // built whatever the pixel count.
  Lookup(const ChannelTable<std::uint16_t>& table, std::size_t) : planes(3 * 65536) {
    for (std::size_t v = 0; v < 65536; ++v)
      for (std::size_t c = 0; c < 3; ++c) planes[c * 65536 + v] = table.rows[v][c];
  }

  void run(const std::uint16_t* in, std::uint16_t* out, std::size_t pixels) const {
    const std::uint16_t* r = planes.data();
    const std::uint16_t* g = r + 65536;
    const std::uint16_t* b = g + 65536;
    for (std::size_t i = 0; i < 3 * pixels; i += 3) {
      out[i] = r[in[i]];
      out[i + 1] = g[in[i + 1]];
      out[i + 2] = b[in[i + 2]];
    }
  }
};

template <class T>
void check_rgb(const Image<T>& rgb, const char* message) {
  // Only the first pixel_count() * 3 samples are read; longer data is accepted.
  if (rgb.channels != 3 || rgb.data.size() < rgb.pixel_count() * 3) throw ValueError(message);
}

}  // namespace

// A zero contrast returns value unclamped. Otherwise the value is clamped to 0..1 first:
// contrast_curve(1.2, 0) gives 1.2, while contrast_curve(1.2, 0.5) gives 1.
double contrast_curve(double value, double contrast) {
  const ContrastCurve curve(contrast);
  return curve.flat() ? value : curve(value);
}
float contrast_curve(float value, float contrast) {
  const ContrastCurve curve(static_cast<double>(contrast));
  return curve.flat() ? value : curve(value);
}

Curve make_lut(const Correction& correction) {
  const Profile& profile = correction.profile;
  const double strength = correction.strength;
  const ContrastCurve contrast(correction.contrast);
  const double span = profile.white - profile.black;
  Curve lut{};
  for (int i = 0; i < 256; ++i) {
    const double x = static_cast<double>(i) / 255.0;
    // a0 stretches x so that black maps to 0 and white to 1. For example, black 0.1, white 0.9 and
    // x 0.5 give 0.5.
    const double a0 = clamp((x - profile.black) / span, 0.0, 1.0);
    for (int c = 0; c < 3; ++c) {
      const double a = std::pow(clamp(a0 * profile.gains[c], 0.0, 1.0), profile.gamma);
      // Strength 0 keeps x and 1 gives a. plan() allows up to 1.5, which overshoots past a: x 0.5,
      // a 0.7 and strength 1.5 give 0.8. The result is then clamped to 0..1.
      const double y = clamp(x + strength * (a - x), 0.0, 1.0);
      lut[i][c] = static_cast<float>(contrast(y));
    }
  }
  return lut;
}

template <class T>
ChannelTable<T> quantize_lut(const Curve& lut) {
  ChannelTable<T> table;
  // 8-bit samples index the curve's rows directly, so level v takes row v scaled by 255.
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    table.rows.resize(256);
    for (int v = 0; v < 256; ++v)
      for (int c = 0; c < 3; ++c) table.rows[v][c] = round_sample<T>(clamp(lut[v][c] * 255.0f, 0.0f, 255.0f));
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    table.rows.resize(65536);
    for (int level = 0; level < 65536; ++level) {
      // k is capped at 254 so that k + 1 stays within the 256 rows. For example, level 2698 gives
      // p of about 10.498, so k = 10 and f is about 0.498.
      const double p = static_cast<double>(level) / 257.0;  // 0 .. 255, exact at multiples of 257
      const int k = std::min(static_cast<int>(p), 254);
      const double f = p - k;
      for (int c = 0; c < 3; ++c) {
        const double lo = lut[k][c], hi = lut[k + 1][c];
        // The last level takes the top row directly, because lo + 1 * (hi - lo) may differ from hi
        // by rounding.
        const double value = level == 65535 ? hi : lo + f * (hi - lo);
        table.rows[level][c] = round_sample<T>(clamp(value * 65535.0, 0.0, 65535.0));
      }
    }
  } else {
    throw ValueError(kCorrectionTypeError);
  }
  return table;
}

template <class T>
void apply_table(const T* input, T* output, std::size_t pixels, const ChannelTable<T>& table) {
  if constexpr (!kIntegerSample<T>) {
    throw ValueError(kCorrectionTypeError);
  } else {
    // The table needs one row per possible sample value, 256 or 65536, so that every lookup index
    // is in range.
    if (table.rows.size() != std::size_t{1} << (8 * sizeof(T)))
      throw ValueError("The channel table does not match the image's sample type.");
    // Built once on the calling thread before any worker starts. The pixel count decides whether
    // the 8-bit pair tables are built.
    const Lookup<T> lookup(table, pixels);
    // Runs of 64 Ki pixels (a multiple of four pixels) over the cores; each pixel
    // depends only on itself.
    bands::run(pixels, 65536, 0, [&](std::size_t begin, std::size_t end) {
      lookup.run(input + 3 * begin, output + 3 * begin, end - begin);
    });
  }
}

template <class T>
Image<T> apply_table(const Image<T>& rgb, const ChannelTable<T>& table) {
  if constexpr (!kIntegerSample<T>) {
    throw ValueError(kCorrectionTypeError);
  } else {
    check_rgb(rgb, kCorrectionTypeError);
    // The result goes to a fresh image, so rgb is left unchanged.
    Image<T> out(rgb.width, rgb.height, 3);
    apply_table(rgb.data.data(), out.data.data(), rgb.pixel_count(), table);
    return out;
  }
}

template <class T>
Image<T> apply_lut(const Image<T>& rgb, const Curve& lut) {
  // Quantizes on every call. Applying one curve to many images can reuse a table from quantize_lut
  // through apply_table.
  return apply_table(rgb, quantize_lut<T>(lut));
}

#define FATHOMLY_CURVE_INSTANTIATE(T)                                              \
  template ChannelTable<T> quantize_lut<T>(const Curve&);                          \
  template void apply_table<T>(const T*, T*, std::size_t, const ChannelTable<T>&); \
  template Image<T> apply_table<T>(const Image<T>&, const ChannelTable<T>&);       \
  template Image<T> apply_lut<T>(const Image<T>&, const Curve&);

// The float instantiations compile only the throwing branches.
FATHOMLY_CURVE_INSTANTIATE(std::uint8_t)
FATHOMLY_CURVE_INSTANTIATE(std::uint16_t)
FATHOMLY_CURVE_INSTANTIATE(float)

#undef FATHOMLY_CURVE_INSTANTIATE

}  // namespace fathomly
