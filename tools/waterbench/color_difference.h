#pragma once
// CIELAB (D65) from sRGB and the CIEDE2000 color difference.
#include <array>

namespace fathomly::waterbench {

struct Lab {
  double L = 0.0, a = 0.0, b = 0.0;
};

// Linear-light sRGB (0..1 per channel) to CIELAB with the D65 white.
Lab lab_from_linear(const std::array<double, 3>& rgb);
// Encoded sRGB (0..1 per channel, as stored in 8-bit files divided by 255).
Lab lab_from_srgb(const std::array<double, 3>& rgb);

double chroma(const Lab& lab);

// CIEDE2000 with kL = kC = kH = 1 (Sharma, Wu and Dalal's formulation).
double ciede2000(const Lab& reference, const Lab& sample);

}  // namespace fathomly::waterbench
