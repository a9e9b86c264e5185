#pragma once
// Two simple corrections to measure the models against, and the exact inverse
// of a known water as the best a global correction could do.
#include "base/image.h"
#include "tools/waterbench/scenes.h"

namespace fathomly::waterbench {

// Grey-world balance in linear light: each channel scaled so that its mean
// equals the mean of the three channel means.
Image8 grey_world(const Image8& frame);

// Each channel stretched so that its 1st percentile maps to 0 and its 99th to 255.
Image8 stretch(const Image8& frame);

// The water undone with its own parameters at the chart's distance.
Image8 exact_inverse(const Image8& frame, const Water& water, double distance);

}  // namespace fathomly::waterbench
