/*
 * Converts sRGB colours to CIELAB and measures the CIEDE2000 difference between a reference and a
 * sample. lab_from_srgb decodes each channel with srgb_to_linear and hands the result to
 * lab_from_linear. lab_from_linear goes through XYZ and normalises by the D65 white. ciede2000
 * takes two Lab values and shares chroma and the local hue helper.
 */
#include "tools/waterbench/color_difference.h"

#include <cmath>
#include <numbers>

#include "color/srgb.h"

namespace fathomly::waterbench {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// The CIELAB companding function is a cube root above (6/29)^3 ≈ 0.008856 and a linear segment
// below it, and the two meet at that point. For example, t = 0 gives 4/29, so black comes out as L
// = 116·4/29 − 16 = 0.
double lab_f(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d * d * d ? std::cbrt(t) : t / (3.0 * d * d) + 4.0 / 29.0;
}

// Hue angle in degrees, 0..360; 0 for a neutral.
double hue(double a, double b) {
  // A neutral (a = b = 0) is given hue 0 so that it has a defined value. ciede2000 drops hue
  // whenever either chroma is zero anyway.
  if (a == 0.0 && b == 0.0) return 0.0;
  const double h = std::atan2(b, a) / kDegree;
  return h < 0.0 ? h + 360.0 : h;
}

}  // namespace

Lab lab_from_linear(const std::array<double, 3>& rgb) {
  const double X = 0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2];
  const double Y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
  const double Z = 0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2];
  // Y is divided by 1, so linear white (1, 1, 1) gives fy = 1 and L = 100.
  const double fx = lab_f(X / 0.95047), fy = lab_f(Y / 1.0), fz = lab_f(Z / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Lab lab_from_srgb(const std::array<double, 3>& rgb) {
  return lab_from_linear({srgb_to_linear(rgb[0]), srgb_to_linear(rgb[1]), srgb_to_linear(rgb[2])});
}

double chroma(const Lab& lab) { return std::hypot(lab.a, lab.b); }

double ciede2000(const Lab& reference, const Lab& sample) {
  const double c1 = chroma(reference), c2 = chroma(sample);
  const double c_mean7 = std::pow((c1 + c2) / 2.0, 7.0);
  // g stretches a* for pairs with low mean chroma. A mean chroma of 0 gives g = 0.5, so a* is
  // scaled by 1.5, and g tends to 0 as chroma grows well past 25.
  const double g = 0.5 * (1.0 - std::sqrt(c_mean7 / (c_mean7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * reference.a, a2 = (1.0 + g) * sample.a;
  const double cp1 = std::hypot(a1, reference.b), cp2 = std::hypot(a2, sample.b);
  const double h1 = hue(a1, reference.b), h2 = hue(a2, sample.b);

  const double dL = sample.L - reference.L;
  const double dC = cp2 - cp1;
  double dh = 0.0;
  if (cp1 * cp2 != 0.0) {
    dh = h2 - h1;
    // This wraps the hue difference into −180..180. For example, h1 = 350 and h2 = 10 give −340,
    // which becomes 20.
    if (dh > 180.0) dh -= 360.0;
    if (dh < -180.0) dh += 360.0;
  }
  const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(dh / 2.0 * kDegree);

  const double L_mean = (reference.L + sample.L) / 2.0;
  const double C_mean = (cp1 + cp2) / 2.0;
  // When either chroma is zero, the mean hue is left as the plain sum.
  double h_mean = h1 + h2;
  if (cp1 * cp2 != 0.0) {
    // For example, h1 = 350 and h2 = 10 differ by more than 180 and their sum is not below 360, so
    // h_mean = (360 − 360)/2 = 0.
    if (std::abs(h1 - h2) <= 180.0)
      h_mean = (h1 + h2) / 2.0;
    else if (h1 + h2 < 360.0)
      h_mean = (h1 + h2 + 360.0) / 2.0;
    else
      h_mean = (h1 + h2 - 360.0) / 2.0;
  }
  const double T = 1.0 - 0.17 * std::cos((h_mean - 30.0) * kDegree) + 0.24 * std::cos(2.0 * h_mean * kDegree) +
                   0.32 * std::cos((3.0 * h_mean + 6.0) * kDegree) - 0.20 * std::cos((4.0 * h_mean - 63.0) * kDegree);
  const double d_theta = 30.0 * std::exp(-std::pow((h_mean - 275.0) / 25.0, 2.0));
  const double C_mean7 = std::pow(C_mean, 7.0);
  const double R_C = 2.0 * std::sqrt(C_mean7 / (C_mean7 + std::pow(25.0, 7.0)));
  const double L50 = (L_mean - 50.0) * (L_mean - 50.0);
  const double S_L = 1.0 + 0.015 * L50 / std::sqrt(20.0 + L50);
  const double S_C = 1.0 + 0.045 * C_mean;
  const double S_H = 1.0 + 0.015 * C_mean * T;
  // The rotation term couples the chroma and hue terms. It peaks near a mean hue of 275°, where
  // d_theta reaches 30.
  const double R_T = -std::sin(2.0 * d_theta * kDegree) * R_C;
  const double l = dL / S_L, c = dC / S_C, h = dH / S_H;
  return std::sqrt(l * l + c * c + h * h + R_T * c * h);
}

}  // namespace fathomly::waterbench
