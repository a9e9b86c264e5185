#pragma once
// How far a corrected frame is from its scene in air.
#include "base/image.h"
#include "tools/waterbench/scenes.h"

namespace fathomly::waterbench {

struct Score {
  // Mean CIEDE2000 over the scene's blocks of BLOCK x BLOCK pixels, each the
  // linear-light mean of the frame against that of the scene in air; blocks
  // that hold open water (no color in air) are left out.
  double difference = 0.0;
  // Mean chroma of the frame's blocks over that of the scene's, over the
  // blocks whose chroma in air is at least COLORED (near-neutral blocks would
  // make any tint look like a large ratio); 1 is right.
  double chroma_ratio = 0.0;
  // Mean CIEDE2000 over the blocks lit wholly by the strobe; 0 without such blocks.
  double subject = 0.0;
  // Mean CIEDE2000 over the chart's patches; 0 for a scene without a chart.
  double chart = 0.0;
};

constexpr int BLOCK = 8;
constexpr double COLORED = 10.0;

Score score(const Image8& frame, const Scene& scene);

}  // namespace fathomly::waterbench
