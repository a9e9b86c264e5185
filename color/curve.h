#pragma once
// Per-channel tone curves and their integer tables.
#include <array>
#include <cstdint>
#include <vector>

#include "base/correction.h"
#include "base/image.h"

namespace fathomly {

// 256 x 3 single-precision values in 0..1; row i is the output for level i / 255.
using Curve = std::array<std::array<float, 3>, 256>;

// Row v holds, per channel, the output for input value v: 256 rows for 8-bit,
// 65536 rows for 16-bit samples.
template <class T>
struct ChannelTable {
  std::vector<std::array<T, 3>> rows;
};
using Table8 = ChannelTable<std::uint8_t>;
using Table16 = ChannelTable<std::uint16_t>;

// Element-wise contrast curve; contrast clamped to -1..1, exactly 0 returns the input.
double contrast_curve(double value, double contrast);
float contrast_curve(float value, float contrast);

// The profile's tone curve blended with the identity by the strength, with the
// contrast curve on top; the recovery and the method play no part.
Curve make_lut(const Correction& correction);

// T = uint8_t or uint16_t; any other type fails with ValueError
// "Color correction requires unsigned 8-bit or 16-bit RGB."
template <class T>
ChannelTable<T> quantize_lut(const Curve& lut);

// output[c] = table[input[c]][c] for `pixels` RGB pixels.
template <class T>
void apply_table(const T* input, T* output, std::size_t pixels, const ChannelTable<T>& table);
template <class T>
Image<T> apply_table(const Image<T>& rgb, const ChannelTable<T>& table);

template <class T>
Image<T> apply_lut(const Image<T>& rgb, const Curve& lut);

}  // namespace fathomly
