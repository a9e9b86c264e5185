#include "media/raw.h"

#include <libraw/libraw.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "media/errors.h"
#include "media/thumbnail.h"

namespace fathomly {

namespace {

constexpr const char* kUnsupported =
    "This RAW camera model or compression mode is not supported by the bundled decoder.";
constexpr const char* kDamaged = "Cannot decode this RAW photo; it may be damaged or unsupported: ";
constexpr const char* kNotRgb = "The RAW decoder did not produce a supported RGB image.";

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
  std::vector<std::uint8_t> bytes;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size < (std::uint64_t{1} << 40)) bytes.reserve(static_cast<std::size_t>(size));
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < chunk.size()) break;
  }
  if (std::ferror(file)) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
  return bytes;
}

// LibRaw reports damaged or missing data through a callback and carries on;
// the callback records it so that the development fails instead.
struct DataErrors {
  bool seen = false;
};

void on_data_error(void* data, const char*, const int) { static_cast<DataErrors*>(data)->seen = true; }

[[noreturn]] void fail(int code) {
  if (code == LIBRAW_FILE_UNSUPPORTED) throw ValueError(kUnsupported);
  throw ValueError(std::string(kDamaged) + libraw_strerror(code));
}

struct ImageDeleter {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

}  // namespace

Image16 load_raw(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress) {
  check_cancel(cancel);
  report(progress, 0.0, "Reading RAW photo");
  Image16 result;
  {
    std::vector<std::uint8_t> file = read_whole_file(path);
    // LibRaw's object is large; it lives on the heap and is released, with
    // the file's bytes, when this block ends, whether development succeeded or not.
    auto raw = std::make_unique<LibRaw>(0);
    DataErrors errors;
    raw->set_dataerror_handler(on_data_error, &errors);
    int code = raw->open_buffer(file.data(), file.size());
    if (code != LIBRAW_SUCCESS) fail(code);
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
    std::unique_ptr<libraw_processed_image_t, ImageDeleter> image(raw->dcraw_make_mem_image(&code));
    if (!image || code != LIBRAW_SUCCESS) fail(code != LIBRAW_SUCCESS ? code : LIBRAW_UNSUFFICIENT_MEMORY);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 16) throw ValueError(kNotRgb);
    const std::size_t samples = static_cast<std::size_t>(image->width) * image->height * 3;
    if (image->data_size != samples * 2) throw ValueError(kNotRgb);
    result = Image16(image->width, image->height, 3);
    std::memcpy(result.data.data(), image->data, image->data_size);
  }
  check_cancel(cancel);
  report(progress, 1.0, "RAW photo developed");
  return result;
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
