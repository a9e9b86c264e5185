/*
 * Loads each input as a DNG with a token that is never cancelled, then makes its thumbnail;
 * exceptions from either count as rejected input.
 */
#include <exception>

#include "base/cancel.h"
#include "fuzz/fuzz_support.h"
#include "media/raw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fathomly::fuzz::write_input(data, size, "input.dng");
  fathomly::CancelToken never;
  try {
    auto rgb = fathomly::load_raw(path, never);
    (void)fathomly::raw_thumbnail(rgb);
  } catch (const std::exception&) {
  }
  return 0;
}
