#pragma once
#include <vector>

#include "base/image.h"
#include "base/profile.h"

namespace fathomly {

// One profile from 8-bit RGB sample frames (h x w x 3, or N x 1 x 3).
// Fails with ValueError "No usable image samples were found." when empty.
Profile estimate(const std::vector<Image8>& frames);

}  // namespace fathomly
