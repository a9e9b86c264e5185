// Every photo format through one entry: the loader identifies the format from
// the content, so the suffix does not matter.
#include <exception>

#include "fuzz/fuzz_support.h"
#include "media/cancel.h"
#include "media/photo.h"
#include "media/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fathomly::fuzz::write_input(data, size, "input.jpg");
  try {
    auto loaded = fathomly::load_photo(path);
    (void)fathomly::thumbnail(loaded.photo);
  } catch (const std::exception&) {
  }
  try {
    (void)fathomly::load_photo_for_preview(path);
  } catch (const std::exception&) {
  }
  return 0;
}
