#include <exception>

extern "C" {
#include <libavutil/log.h>
}

#include "base/cancel.h"
#include "fuzz/fuzz_support.h"
#include "media/video.h"

// FFmpeg's own diagnostics on damaged input would otherwise flood the log and
// cost more time than the parsing itself; failures still arrive as exceptions.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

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
