// Every photo format through one entry: the loader identifies the format from
// the content, so the suffix does not matter.
#include <exception>

#include "base/cancel.h"
#include "fuzz/fuzz_support.h"
#include "media/photo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fathomly::fuzz::write_input(data, size, "input.jpg");
  try {
    // The full load with its preview frame, made while a JPEG decodes.
    (void)fathomly::load_photo_and_frame(path);
  } catch (const std::exception&) {
  }
  try {
    (void)fathomly::load_photo_for_preview(path);
  } catch (const std::exception&) {
  }
  return 0;
}
