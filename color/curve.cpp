#include "color/curve.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "color/bands.h"
#include "color/numeric.h"
#include "media/errors.h"

namespace fathomly {
namespace {

using numeric::clamp;

constexpr const char* kCorrectionTypeError = "Color correction requires unsigned 8-bit or 16-bit RGB.";

template <class T>
constexpr bool kIntegerSample = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>;

template <class F>
F contrast_of(F value, double contrast) {
  contrast = clamp(contrast, -1.0, 1.0);
  if (contrast == 0.0) return value;
  const auto e = static_cast<F>(std::exp2(contrast));  // 0.5 .. 2
  const F v = clamp(value, F(0), F(1));
  const F lifted = std::pow(v, e);
  return lifted / (lifted + std::pow(F(1) - v, e));
}

// Rounds a value already limited to 0..max to the nearest integer, ties to even.
template <class T, class F>
T round_sample(F value) {
  return static_cast<T>(std::nearbyint(value));
}

// The pixel loop of apply_table for integer samples.
template <class T>
void lookup(const T* input, T* output, std::size_t pixels, const ChannelTable<T>& table) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    // Planar copies keep the three 256-entry tables in a few cache lines.
    std::uint8_t t[3][256];
    for (int v = 0; v < 256; ++v)
      for (int c = 0; c < 3; ++c) t[c][v] = table.rows[v][c];
    std::size_t i = 0;
    const std::size_t samples = pixels * 3;
    for (; i + 12 <= samples; i += 12) {
      std::uint8_t in[12];
      std::memcpy(in, input + i, 12);
      std::uint8_t out[12];
      for (int k = 0; k < 12; k += 3) {
        out[k] = t[0][in[k]];
        out[k + 1] = t[1][in[k + 1]];
        out[k + 2] = t[2][in[k + 2]];
      }
      std::memcpy(output + i, out, 12);
    }
    for (; i < samples; i += 3) {
      const std::uint8_t r = input[i], g = input[i + 1], b = input[i + 2];
      output[i] = t[0][r];
      output[i + 1] = t[1][g];
      output[i + 2] = t[2][b];
    }
  } else {
    const auto* rows = table.rows.data();
    const std::size_t samples = pixels * 3;
    for (std::size_t i = 0; i < samples; i += 3) {
      const T r = input[i], g = input[i + 1], b = input[i + 2];
      output[i] = rows[r][0];
      output[i + 1] = rows[g][1];
      output[i + 2] = rows[b][2];
    }
  }
}

template <class T>
void check_rgb(const Image<T>& rgb, const char* message) {
  if (rgb.channels != 3 || rgb.data.size() < rgb.pixel_count() * 3) throw ValueError(message);
}

}  // namespace

double contrast_curve(double value, double contrast) { return contrast_of(value, contrast); }
float contrast_curve(float value, float contrast) { return contrast_of(value, static_cast<double>(contrast)); }

Curve make_lut(const Profile& profile, double strength, double contrast) {
  strength = clamp(strength, 0.0, 1.5);
  const double span = profile.white - profile.black;
  Curve lut{};
  for (int i = 0; i < 256; ++i) {
    const double x = static_cast<double>(i) / 255.0;
    const double a0 = clamp((x - profile.black) / span, 0.0, 1.0);
    for (int c = 0; c < 3; ++c) {
      const double a = std::pow(clamp(a0 * profile.gains[c], 0.0, 1.0), profile.gamma);
      const double y = clamp(x + strength * (a - x), 0.0, 1.0);
      lut[i][c] = static_cast<float>(contrast_of(y, contrast));
    }
  }
  return lut;
}

template <class T>
ChannelTable<T> quantize_lut(const Curve& lut) {
  ChannelTable<T> table;
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    table.rows.resize(256);
    for (int v = 0; v < 256; ++v)
      for (int c = 0; c < 3; ++c) table.rows[v][c] = round_sample<T>(clamp(lut[v][c] * 255.0f, 0.0f, 255.0f));
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    table.rows.resize(65536);
    for (int level = 0; level < 65536; ++level) {
      const double p = static_cast<double>(level) / 257.0;  // 0 .. 255, exact at multiples of 257
      const int k = std::min(static_cast<int>(p), 254);
      const double f = p - k;
      for (int c = 0; c < 3; ++c) {
        const double lo = lut[k][c], hi = lut[k + 1][c];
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
    if (table.rows.size() != std::size_t{1} << (8 * sizeof(T)))
      throw ValueError("The channel table does not match the image's sample type.");
    // Bands of whole 64 KiB pixel runs; each pixel depends only on itself.
    bands::run(pixels, 65536, 0, [&](std::size_t begin, std::size_t end) {
      lookup(input + 3 * begin, output + 3 * begin, end - begin, table);
    });
  }
}

template <class T>
Image<T> apply_table(const Image<T>& rgb, const ChannelTable<T>& table) {
  if constexpr (!kIntegerSample<T>) {
    throw ValueError(kCorrectionTypeError);
  } else {
    check_rgb(rgb, kCorrectionTypeError);
    Image<T> out(rgb.width, rgb.height, 3);
    apply_table(rgb.data.data(), out.data.data(), rgb.pixel_count(), table);
    return out;
  }
}

template <class T>
Image<T> apply_lut(const Image<T>& rgb, const Curve& lut) {
  return apply_table(rgb, quantize_lut<T>(lut));
}

#define FATHOMLY_CURVE_INSTANTIATE(T)                                              \
  template ChannelTable<T> quantize_lut<T>(const Curve&);                          \
  template void apply_table<T>(const T*, T*, std::size_t, const ChannelTable<T>&); \
  template Image<T> apply_table<T>(const Image<T>&, const ChannelTable<T>&);       \
  template Image<T> apply_lut<T>(const Image<T>&, const Curve&);

FATHOMLY_CURVE_INSTANTIATE(std::uint8_t)
FATHOMLY_CURVE_INSTANTIATE(std::uint16_t)
FATHOMLY_CURVE_INSTANTIATE(float)

#undef FATHOMLY_CURVE_INSTANTIATE

}  // namespace fathomly
