#include "media/jpeg_writer.h"

// clang-format off
#include <cstdio>  // jpeglib.h uses FILE and size_t without declaring them
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "media/new_file.h"

namespace fathomly {
namespace {

constexpr std::uint8_t EXIF_HEADER[6] = {'E', 'x', 'i', 'f', 0, 0};
// A marker segment holds at most 65535 bytes, two of which are its length.
constexpr std::size_t MAX_MARKER_DATA = 65533;
constexpr char XMP_HEADER[] = "http://ns.adobe.com/xap/1.0/";  // written with its zero byte
constexpr char PHOTOSHOP_HEADER[] = "Photoshop 3.0";           // likewise
static_assert(JPEG_XMP_LIMIT + sizeof XMP_HEADER == MAX_MARKER_DATA);

// The segments besides EXIF and ICC, as the encoder writes them.
struct Segments {
  std::span<const std::uint8_t> xmp;
  std::vector<std::uint8_t> app13;  // Photoshop header and IPTC resource; empty for none

  explicit Segments(const ExtraMetadata& extra)
      : xmp(reinterpret_cast<const std::uint8_t*>(extra.xmp.data()), extra.xmp.size()) {
    if (extra.iptc.empty()) return;
    app13.assign(PHOTOSHOP_HEADER, PHOTOSHOP_HEADER + sizeof PHOTOSHOP_HEADER);
    const auto resource = photoshop_iptc_resource(extra.iptc);
    app13.insert(app13.end(), resource.begin(), resource.end());
  }
};

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int system_error = 0;  // errno when the library gave up: the cause of a failed write
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->system_error = errno;
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

bool has_exif_header(std::span<const std::uint8_t> exif) {
  return exif.size() >= sizeof EXIF_HEADER && std::memcmp(exif.data(), EXIF_HEADER, sizeof EXIF_HEADER) == 0;
}

// Warnings and trace messages: nothing to report for an encoder.
void on_message(j_common_ptr, int) {}

// Tells the encoder how many rows from the top are final, waiting until there
// are more than `next`; a negative count abandons the file.
using RowSource = int (*)(void* context, int next);

int all_rows(void* image, int) { return static_cast<const Image8*>(image)->height; }

// Runs the encoder. libjpeg reports failures by longjmp, so nothing between the
// setjmp and the library calls may need a destructor (the row source runs in
// its own frame); returns false with `err.message` set when the library failed
// or the rows were abandoned.
bool encode(std::FILE* file, const Image8& rgb, std::span<const std::uint8_t> exif, bool exif_has_header,
            std::span<const std::uint8_t> icc_profile, const Segments& segments, int quality, ErrorManager& err,
            RowSource source, void* context) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width);
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);  // baseline: 8-bit quantization tables
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  if (!exif.empty()) {
    const auto size = exif.size() + (exif_has_header ? 0 : sizeof EXIF_HEADER);
    jpeg_write_m_header(&cinfo, JPEG_APP0 + 1, static_cast<unsigned int>(size));
    if (!exif_has_header)
      for (auto byte : EXIF_HEADER) jpeg_write_m_byte(&cinfo, byte);
    for (auto byte : exif) jpeg_write_m_byte(&cinfo, byte);
  }
  if (!segments.xmp.empty()) {
    jpeg_write_m_header(&cinfo, JPEG_APP0 + 1, static_cast<unsigned int>(sizeof XMP_HEADER + segments.xmp.size()));
    for (char c : XMP_HEADER) jpeg_write_m_byte(&cinfo, static_cast<std::uint8_t>(c));  // with its zero byte
    for (auto byte : segments.xmp) jpeg_write_m_byte(&cinfo, byte);
  }
  if (!icc_profile.empty())
    jpeg_write_icc_profile(&cinfo, icc_profile.data(), static_cast<unsigned int>(icc_profile.size()));
  if (!segments.app13.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 13, segments.app13.data(), static_cast<unsigned int>(segments.app13.size()));
  constexpr int kBatch = 16;
  JSAMPROW rows[kBatch];
  int available = 0;
  while (cinfo.next_scanline < cinfo.image_height) {
    const int next = static_cast<int>(cinfo.next_scanline);
    if (available <= next) {
      available = source(context, next);
      if (available < 0) {
        jpeg_destroy_compress(&cinfo);
        std::snprintf(err.message, sizeof err.message, "the encoding was abandoned");
        return false;
      }
      available = std::min(available, rgb.height);
    }
    int count = 0;
    for (; count < kBatch && next + count < available; ++count)
      rows[count] = const_cast<JSAMPROW>(rgb.row(next + count));
    jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

void check_arguments(const Image8& rgb, std::span<const std::uint8_t> exif, std::span<const std::uint8_t> icc_profile,
                     int quality, const ExtraMetadata& extra) {
  if (rgb.channels == 4 || rgb.channels == 2) throw ValueError("A JPEG file cannot hold an alpha channel.");
  if (rgb.channels != 3) throw ValueError("A JPEG file can only be written from an RGB image.");
  if (rgb.empty()) throw ValueError("An empty image cannot be written.");
  if (rgb.data.size() != rgb.pixel_count() * 3) throw ValueError("The image's samples do not match its size.");
  if (quality < 1 || quality > 100) throw ValueError("The JPEG quality must be between 1 and 100.");
  if (exif.size() + (has_exif_header(exif) ? 0 : sizeof EXIF_HEADER) > MAX_MARKER_DATA)
    throw ValueError("The EXIF block is too large for a JPEG file.");
  if (icc_profile.size() > 255u * 65519u) throw ValueError("The ICC profile is too large for a JPEG file.");
  if (extra.xmp.size() > JPEG_XMP_LIMIT) throw ValueError("The XMP packet is too large for a JPEG file.");
  if (extra.iptc.size() > JPEG_IPTC_LIMIT) throw ValueError("The IPTC data is too large for a JPEG file.");
}

// Encodes into `file`, newly created at `path`, and closes it; removes it and
// raises on any failure.
void encode_file(std::FILE* file, const std::filesystem::path& path, const Image8& rgb,
                 std::span<const std::uint8_t> exif, std::span<const std::uint8_t> icc_profile,
                 const Segments& segments, int quality, RowSource source, void* context) {
  ErrorManager err;
  const bool encoded =
      encode(file, rgb, exif, has_exif_header(exif), icc_profile, segments, quality, err, source, context);
  finish_new_file(file, path, encoded, err.system_error, err.message);
}

}  // namespace

void write_jpeg(const std::filesystem::path& path, const Image8& rgb, std::span<const std::uint8_t> exif,
                std::span<const std::uint8_t> icc_profile, int quality, const ExtraMetadata& extra) {
  check_arguments(rgb, exif, icc_profile, quality, extra);
  const Segments segments(extra);
  encode_file(create_new_file(path), path, rgb, exif, icc_profile, segments, quality, all_rows,
              const_cast<Image8*>(&rgb));
}

struct JpegWriter::State {
  std::filesystem::path path;
  std::mutex mutex;
  std::condition_variable changed;
  int ready_rows = 0;
  bool abandoned = false;
  bool done = false;  // the encoder has returned
  bool finished = false;
  std::exception_ptr error;
  std::optional<Segments> segments;
  std::thread encoder;

  static int wait_for_rows(void* context, int next) {
    auto& s = *static_cast<State*>(context);
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.abandoned || s.ready_rows > next; });
    return s.abandoned ? -1 : s.ready_rows;
  }

  void stop_encoder() {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
    }
    changed.notify_all();
    if (encoder.joinable()) encoder.join();
  }
};

JpegWriter::JpegWriter(const std::filesystem::path& path, const Image8& rgb, std::span<const std::uint8_t> exif,
                       std::span<const std::uint8_t> icc_profile, int quality, const ExtraMetadata& extra)
    : state_(std::make_unique<State>()) {
  check_arguments(rgb, exif, icc_profile, quality, extra);
  auto* s = state_.get();
  s->segments.emplace(extra);
  std::FILE* file = create_new_file(path);
  try {
    s->encoder = std::thread([s, file, path, &rgb, exif, icc_profile, quality] {
      std::exception_ptr error;
      try {
        encode_file(file, path, rgb, exif, icc_profile, *s->segments, quality, State::wait_for_rows, s);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(s->mutex);
      s->error = error;
      s->done = true;
    });
  } catch (...) {
    std::fclose(file);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    throw;
  }
}

JpegWriter::~JpegWriter() {
  if (state_->finished) return;
  state_->stop_encoder();
  // The encoder may have completed the file before it heard of the abandonment.
  std::error_code ignored;
  std::filesystem::remove(state_->path, ignored);
}

void JpegWriter::rows_ready(int rows) {
  auto& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.done && s.error) std::rethrow_exception(s.error);
    s.ready_rows = std::max(s.ready_rows, rows);
  }
  s.changed.notify_all();
}

void JpegWriter::finish() {
  auto& s = *state_;
  if (s.finished) return;
  rows_ready(std::numeric_limits<int>::max());
  s.encoder.join();
  s.finished = true;
  if (s.error) std::rethrow_exception(s.error);
}

}  // namespace fathomly
