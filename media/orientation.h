#pragma once
// Turning stored pixels upright by an EXIF Orientation value (tag 274).
#include "base/image.h"

namespace fathomly {

// True for the values 2 to 8, the ones that move pixels.
bool moves_pixels(int orientation);

// True for the values 5 to 8, which exchange width and height.
bool swaps_sides(int orientation);

// The upright image of `stored`, whose top-left pixel is the corner the
// Orientation value names: 2 mirror left to right, 3 rotate 180 degrees,
// 4 mirror top to bottom, 5 transpose, 6 rotate 90 degrees clockwise,
// 7 transverse, 8 rotate 90 degrees counter-clockwise. Any other value
// returns the image unchanged. Works for any channel count.
Image8 apply_orientation(Image8 stored, int orientation);
Image16 apply_orientation(Image16 stored, int orientation);

}  // namespace fathomly
