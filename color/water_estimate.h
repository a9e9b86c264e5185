#pragma once
#include <vector>

#include "base/image.h"
#include "base/profile.h"
#include "base/water_profile.h"

namespace fathomly {

// The physical correction of one file from its 8-bit RGB sample frames, the same
// frames `estimate` takes (a preview frame, the visible pixels of a photo with
// transparency as N x 1, or the sampled frames of a video). Deterministic; fails
// with ValueError "No usable image samples were found." when `frames` is empty.
WaterProfile estimate_water(const std::vector<Image8>& frames);

// The same correction with its confidence and warning, judged as the standard
// profile's are: "Limited" with "Very little red detail remains; correction is
// intentionally limited." where the gain cap holds red back, and with "Few
// distinct colors detected; check the preview before exporting." for frames
// too flat to judge; "Good" otherwise. `variation` is the standard profile's
// (from the same frames): above 0.055 it adds "Color changes across this clip.
// A single conservative profile will be used.". Fails as `estimate_water` does.
WaterModel estimate_water_model(const std::vector<Image8>& frames, double variation = 0.0);

// The file's profile from its sample frames: `estimate` of the frames, with
// `physical` the estimate_water_model of the same frames and variation. Fails
// as `estimate` does.
Profile estimate_both(const std::vector<Image8>& frames);

}  // namespace fathomly
