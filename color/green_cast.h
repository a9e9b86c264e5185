#pragma once
#include <vector>

#include "media/image.h"

namespace fathomly {

// Amount 0..1 of a widespread green/cyan cast across the frames.
double estimate_green_cast(const std::vector<Image8>& frames);

}  // namespace fathomly
