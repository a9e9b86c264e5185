// The EXIF rewrite that every photo with EXIF data goes through.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)fathomly::exif_orientation(bytes);
  const auto upright = fathomly::read_exif_for_upright_copy(bytes);
  // A rewritten block must itself be readable again.
  if (upright.block) (void)fathomly::read_exif_for_upright_copy(*upright.block);
  return 0;
}
