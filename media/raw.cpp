#include "media/raw.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "media/errors.h"
#include "media/file_bytes.h"
#include "media/image_limits.h"
#include "media/thumbnail.h"
#include "platform/isolated_call.h"

namespace fathomly {

namespace {

constexpr const char* kUnsupported =
    "This RAW camera model or compression mode is not supported by the bundled decoder.";
constexpr const char* kDamaged = "Cannot decode this RAW photo; it may be damaged or unsupported: ";
constexpr const char* kNotRgb = "The RAW decoder did not produce a supported RGB image.";

// LibRaw reports damaged or missing data through a callback and carries on;
// the callback records it so that the development fails instead.
struct DataErrors {
  bool seen = false;
};

// What tests put in place of the identification's time limit, and run before it.
std::optional<std::chrono::milliseconds> test_time_limit;
std::function<void()> test_before_identifying;

void on_data_error(void* data, const char*, const int) { static_cast<DataErrors*>(data)->seen = true; }

[[noreturn]] void fail(int code) {
  if (code == LIBRAW_FILE_UNSUPPORTED) throw ValueError(kUnsupported);
  throw ValueError(std::string(kDamaged) + libraw_strerror(code));
}

// LibRaw 0.20 can die outright, rather than report an error, while it
// identifies some damaged files: out-of-bounds reads in its TIFF parser, and
// string overflows that the C library's fortify checks turn into an abort.
// The identification is therefore first run in a disposable copy of this
// process, on its copy of the decoder and the file's bytes; this process
// parses the file itself only once the copy has come back. Identification is
// sequential (no OpenMP), so copying the process after earlier developments
// have started OpenMP's threads is safe. Cancelling kills the copy, and so
// does an identification that outlasts its time limit (a parser caught in a
// loop): the file is then refused.
//
// Windows cannot copy a process: there the file is parsed in this process
// only, as it always is afterwards, and a file that kills the parser ends the
// program.
void check_parse_survives(LibRaw& raw, FileBytes& file, const CancelToken& cancel) {
  check_cancel(cancel);
  const std::chrono::milliseconds limit =
      test_time_limit ? *test_time_limit : raw_identification_time_limit(file.size());
  const auto outcome = platform::run_isolated(
      [&] {
        if (test_before_identifying) test_before_identifying();
        raw.open_buffer(file.data(), file.size());  // a failure is reported again, and properly, by this process
      },
      [&] { return cancel.is_set(); }, limit);
  if (outcome == platform::IsolatedOutcome::cancelled) throw Cancelled();
  if (outcome == platform::IsolatedOutcome::died) fail(LIBRAW_DATA_ERROR);
  if (outcome == platform::IsolatedOutcome::timed_out) {
    const long long seconds = std::max<long long>(1, (limit.count() + 999) / 1000);
    char text[160];
    std::snprintf(text, sizeof text,
                  "This RAW photo could not be identified within %lld second%s; it may be damaged or unsupported.",
                  seconds, seconds == 1 ? "" : "s");
    throw ValueError(text);
  }
}

}  // namespace

Image16 load_raw(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress) {
  check_cancel(cancel);
  report(progress, 0.0, "Reading RAW photo");
  Image16 result;
  bool supported = false;
  {
    FileBytes file(path);
    // LibRaw's object is large; it lives on the heap and is released, with
    // the file's bytes, when this block ends, whether development succeeded or not.
    auto raw = std::make_unique<LibRaw>(0);
    DataErrors errors;
    raw->set_dataerror_handler(on_data_error, &errors);
    check_parse_survives(*raw, file, cancel);
    int code = raw->open_buffer(file.data(), file.size());
    if (code != LIBRAW_SUCCESS) fail(code);
    // The sensor's declared size bounds what unpacking allocates.
    check_declared_size(raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height);
    check_declared_size(raw->imgdata.sizes.width, raw->imgdata.sizes.height);
    code = raw->unpack();
    if (code != LIBRAW_SUCCESS) fail(code);
    if (errors.seen) fail(LIBRAW_DATA_ERROR);

    check_cancel(cancel);
    report(progress, 0.25, "Developing RAW photo");
    check_cancel(cancel);

    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.use_auto_wb = 0;
    params.output_color = 1;
    params.output_bps = 16;
    params.no_auto_bright = 1;
    params.gamm[0] = 1.0 / 2.4;
    params.gamm[1] = 12.92;
    code = raw->dcraw_process();
    if (code != LIBRAW_SUCCESS) fail(code);
    if (errors.seen) fail(LIBRAW_DATA_ERROR);
    // What dcraw_make_mem_image would return (same format query, same copy
    // with the orientation applied), written straight into the result rather
    // than into a buffer of LibRaw's that would then be copied again.
    int width = 0, height = 0, colors = 0, bits = 0;
    raw->get_mem_image_format(&width, &height, &colors, &bits);
    supported = colors == 3 && bits == 16 && width > 0 && height > 0;
    if (supported) {
      result = Image16(width, height, 3);
      code = raw->copy_mem_image(result.data.data(), static_cast<int>(result.row_size() * sizeof(std::uint16_t)), 0);
      if (code != LIBRAW_SUCCESS) fail(code);
    }
  }
  check_cancel(cancel);
  if (!supported) throw ValueError(kNotRgb);
  report(progress, 1.0, "RAW photo developed");
  return result;
}

std::chrono::milliseconds raw_identification_time_limit(std::uintmax_t size) {
  constexpr std::uintmax_t BYTES_PER_SECOND = std::uintmax_t{8} << 20;
  return std::chrono::seconds(30) + std::chrono::seconds(static_cast<long long>(size / BYTES_PER_SECOND));
}

void set_raw_identification_for_testing(std::optional<std::chrono::milliseconds> time_limit,
                                        std::function<void()> before_identifying) {
  test_time_limit = time_limit;
  test_before_identifying = std::move(before_identifying);
}

Image8 raw_thumbnail(const Image16& rgb, int edge) {
  if (rgb.channels != 3) throw ValueError("A RAW preview frame is made from a 16-bit RGB image.");
  const Size size = thumbnail_size(rgb.width, rgb.height, edge);
  // Each channel is resampled as its own 16-bit plane, so the values are never
  // cut to 8 bits before the reduction; the filter's overshoot beyond 0 or
  // 65535 would be clamped by the final step anyway.
  const Image16 small = resize(rgb, size, ResizeFilter::Lanczos);
  Image8 out(small.width, small.height, 3);
  for (std::size_t i = 0; i < small.data.size(); ++i) {
    const float v = std::nearbyint(static_cast<float>(small.data[i]) / 257.0f);
    out.data[i] = static_cast<std::uint8_t>(std::fmin(255.0f, std::fmax(0.0f, v)));
  }
  return out;
}

}  // namespace fathomly
