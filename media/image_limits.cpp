/*
 * Builds the ValueError messages that decoders raise for declared photo sizes: sides that are
 * empty, a product above kMaxPhotoPixels, or a size the file is too small to hold.
 */
#include "media/image_limits.h"

#include <string>

#include "base/errors.h"

namespace fathomly {

namespace {
std::string sides(long long width, long long height) {
  return std::to_string(width) + " \u00d7 " + std::to_string(height) + " pixels";
}
}  // namespace

void check_declared_size(long long width, long long height) {
  // Zero or negative sides are refused first, so the unsigned casts below only see positive
  // values.
  if (width <= 0 || height <= 0) throw ValueError("This photo declares no pixels; the file is damaged.");
  // With the 500-megapixel limit, 25000 × 20000 is accepted (exactly the limit) and 25000 × 20001
  // is refused.
  if (static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > kMaxPhotoPixels)
    throw ValueError("This photo declares " + sides(width, height) +
                     ", more than the 500 megapixels this version can open.");
}

void throw_inconsistent_size(long long width, long long height) {
  throw ValueError("This photo declares " + sides(width, height) +
                   ", more than its file can hold; the file is damaged.");
}

}  // namespace fathomly
