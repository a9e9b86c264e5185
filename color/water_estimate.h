#pragma once
#include <vector>

#include "color/water_profile.h"
#include "media/image.h"

namespace fathomly {

// The physical correction of one file from its 8-bit RGB sample frames, the same
// frames `estimate` takes (a preview frame, the visible pixels of a photo with
// transparency as N x 1, or the sampled frames of a video). Deterministic; fails
// with ValueError "No usable image samples were found." when `frames` is empty.
WaterProfile estimate_water(const std::vector<Image8>& frames);

}  // namespace fathomly
