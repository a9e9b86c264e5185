#include "media/jpeg_reader.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/errors.h"
#include "media/image_limits.h"

namespace fathomly {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// libjpeg only warns when the file ends early, and then fills the rest with
// grey: that warning ends the decode as a failure, since the photo is
// incomplete. Damaged data inside the file (a spurious marker, a lost restart
// marker) also only warns; libjpeg resynchronises at the next marker and the
// photo decodes as every viewer shows it, so those warnings are counted only.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) on_error(cinfo);
  cinfo->err->num_warnings++;
}

bool starts_with(const jpeg_saved_marker_ptr marker, const char* prefix, std::size_t length) {
  return marker->data_length >= length && std::memcmp(marker->data, prefix, length) == 0;
}

}  // namespace

struct JpegReader::State {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  std::span<const std::uint8_t> file;
  bool created = false;
  bool inverted_cmyk = false;

  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }

  std::runtime_error failure() const {
    std::string text = err.message;
    if (text.empty()) text = "The JPEG data could not be decoded";
    if (text.back() != '.') text += '.';
    return std::runtime_error(text);
  }
};

namespace {

// All libjpeg calls of one step run inside a function that holds only plain
// data, so that a longjmp from the error handler skips no destructor.
bool read_header(jpeg_decompress_struct* cinfo, ErrorManager* err, const std::uint8_t* data, unsigned long size) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, data, size);
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_save_markers(cinfo, JPEG_APP0 + 13, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  return true;
}

bool read_icc(jpeg_decompress_struct* cinfo, ErrorManager* err, JOCTET** icc, unsigned int* length) {
  if (setjmp(err->jump)) return false;
  *icc = nullptr;
  *length = 0;
  jpeg_read_icc_profile(cinfo, icc, length);
  return true;
}

bool calc_output(jpeg_decompress_struct* cinfo, ErrorManager* err) {
  if (setjmp(err->jump)) return false;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// Decodes into rows of `stride` bytes; calls back after every batch of rows.
bool read_pixels(jpeg_decompress_struct* cinfo, ErrorManager* err, std::uint8_t* pixels, std::size_t stride,
                 void (*rows_done)(void*, int), void* context) {
  if (setjmp(err->jump)) return false;
  jpeg_start_decompress(cinfo);
  constexpr int kBatch = 16;
  JSAMPROW rows[kBatch];
  while (cinfo->output_scanline < cinfo->output_height) {
    const int first = static_cast<int>(cinfo->output_scanline);
    const int count = std::min<int>(kBatch, static_cast<int>(cinfo->output_height) - first);
    for (int i = 0; i < count; ++i) rows[i] = pixels + static_cast<std::size_t>(first + i) * stride;
    jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(count));
    if (rows_done) rows_done(context, static_cast<int>(cinfo->output_scanline));
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

JpegReader::JpegReader(std::span<const std::uint8_t> file) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.file = file;
  s.cinfo.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = on_error;
  s.err.base.emit_message = on_message;
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  if (!read_header(&s.cinfo, &s.err, file.data(), static_cast<unsigned long>(file.size()))) throw s.failure();

  header_.width = static_cast<int>(s.cinfo.image_width);
  header_.height = static_cast<int>(s.cinfo.image_height);
  check_declared_size(header_.width, header_.height);
  // Huffman-coded data spends at least one bit on every 8 x 8 block of the
  // first component; a file far shorter than that cannot hold the image.
  if (!s.cinfo.arith_code) {
    const std::uint64_t blocks =
        ((static_cast<std::uint64_t>(header_.width) + 7) / 8) * ((static_cast<std::uint64_t>(header_.height) + 7) / 8);
    if (file.size() < blocks / 8) throw_inconsistent_size(header_.width, header_.height);
  }

  switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      header_.color = JpegColor::Gray;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      header_.color = JpegColor::Cmyk;
      // Adobe applications store CMYK inverted and say so with their APP14 marker.
      s.inverted_cmyk = s.cinfo.saw_Adobe_marker;
      break;
    default:
      header_.color = JpegColor::Rgb;
      break;
  }

  static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // and its zero byte
  static constexpr char kPhotoshop[] = "Photoshop 3.0";
  bool exif_seen = false, xmp_seen = false;
  for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && !exif_seen && starts_with(m, "Exif\0\0", 6)) {
      header_.exif.assign(m->data, m->data + m->data_length);
      exif_seen = true;
    } else if (m->marker == JPEG_APP0 + 1 && !xmp_seen && starts_with(m, kXmp, sizeof kXmp)) {
      header_.xmp.assign(m->data + sizeof kXmp, m->data + m->data_length);
      xmp_seen = true;
    } else if (m->marker == JPEG_APP0 + 13 && starts_with(m, kPhotoshop, sizeof kPhotoshop)) {
      // Resources larger than one segment continue in the next.
      header_.photoshop.insert(header_.photoshop.end(), m->data + sizeof kPhotoshop, m->data + m->data_length);
    }
  }
  JOCTET* icc = nullptr;
  unsigned int icc_length = 0;
  if (!read_icc(&s.cinfo, &s.err, &icc, &icc_length)) throw s.failure();
  if (icc) {
    header_.icc.assign(icc, icc + icc_length);
    std::free(icc);
  }
}

JpegReader::~JpegReader() = default;

void JpegReader::scaled_size(int eighths, int& width, int& height) const {
  eighths = std::clamp(eighths, 1, 8);
  // jpeg_calc_output_dimensions rounds up: ceil(side * eighths / 8).
  width = static_cast<int>((static_cast<long long>(header_.width) * eighths + 7) / 8);
  height = static_cast<int>((static_cast<long long>(header_.height) * eighths + 7) / 8);
}

Image8 JpegReader::prepare(int eighths) {
  State& s = *state_;
  s.cinfo.scale_num = static_cast<unsigned>(std::clamp(eighths, 1, 8));
  s.cinfo.scale_denom = 8;
  s.cinfo.out_color_space = header_.color == JpegColor::Cmyk ? JCS_CMYK : JCS_RGB;
  if (!calc_output(&s.cinfo, &s.err)) throw s.failure();
  const int channels = header_.color == JpegColor::Cmyk ? 4 : 3;
  if (s.cinfo.output_components != channels)
    throw std::runtime_error("The JPEG decoder produced an unexpected pixel layout.");
  const int width = static_cast<int>(s.cinfo.output_width), height = static_cast<int>(s.cinfo.output_height);
  // The decoder writes every row before read() returns, so the samples need no
  // zero first. A target too large to be a reused block is zero-filled all the
  // same: its pages are new, and taking their faults in one pass before the
  // decode measured faster than taking them in the decoder's stores.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(channels) >
      kLargestKeptSampleBlock)
    return Image8(width, height, channels);
  return Image8(width, height, channels, Image8::Unset{});
}

void JpegReader::read(Image8& image, const std::function<void(int rows)>& rows_done) {
  State& s = *state_;
  if (image.width != static_cast<int>(s.cinfo.output_width) ||
      image.height != static_cast<int>(s.cinfo.output_height) || image.channels != s.cinfo.output_components)
    throw std::invalid_argument("The image to fill does not match the prepared JPEG output.");
  auto trampoline = [](void* context, int rows) { (*static_cast<const std::function<void(int)>*>(context))(rows); };
  const bool report = rows_done && image.channels == 3;
  const bool ok = read_pixels(&s.cinfo, &s.err, image.data.data(), image.row_size(), report ? +trampoline : nullptr,
                              const_cast<std::function<void(int)>*>(&rows_done));
  if (!ok) throw s.failure();
  if (s.inverted_cmyk)
    for (auto& v : image.data) v = static_cast<std::uint8_t>(255 - v);
}

Image8 JpegReader::decode(int eighths) {
  Image8 image = prepare(eighths);
  read(image);
  return image;
}

}  // namespace fathomly
