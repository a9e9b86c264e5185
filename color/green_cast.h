#pragma once
#include <array>
#include <span>
#include <vector>

#include "base/image.h"

namespace fathomly {

// Amount 0..1 of a widespread green/cyan cast across the frames.
double estimate_green_cast(const std::vector<Image8>& frames);

// What the detector sees in a set of pixels scaled to 0..1, in row-major order.
struct GreenMeasure {
  double coverage = 0.0;                    // candidates / valid pixels; 0 with fewer than 16 valid pixels
  double ratio = 0.0;                       // median G / max(B, 0.02) over the valid pixels (a single-precision value)
  std::vector<std::array<float, 3>> valid;  // the valid pixels, in order
  std::vector<float> luma;                  // their luma
};

GreenMeasure measure(std::span<const std::array<float, 3>> pixels);

// The amount of one frame, before the across-frame rule.
double frame_green_cast(const Image8& frame);

// The across-frame rule on the frames' amounts, in frame order: 0 unless at
// least 60 % of them are positive, else their median.
double green_cast_across_frames(std::vector<double> amounts);

}  // namespace fathomly
