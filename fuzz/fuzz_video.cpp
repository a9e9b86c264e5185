#include <exception>

#include "fuzz/fuzz_support.h"
#include "media/cancel.h"
#include "media/video.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fathomly::fuzz::write_input(data, size, "input.mp4");
  fathomly::CancelToken never;
  try {
    const auto info = fathomly::inspect_video(path);
    (void)fathomly::sample_video(path, info, never);
  } catch (const std::exception&) {
  }
  return 0;
}
