#include "media/raw.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "media/file_bytes.h"
#include "media/image_limits.h"
#include "media/thumbnail.h"
#include "platform/isolated_call.h"
#include "platform/program_path.h"

namespace fathomly {

namespace {

constexpr const char* kUnsupported =
    "This RAW camera model or compression mode is not supported by the bundled decoder.";
constexpr const char* kDamaged = "Cannot decode this RAW photo; it may be damaged or unsupported: ";
constexpr const char* kNotRgb = "The RAW decoder did not produce a supported RGB image.";

// LibRaw reports damaged or missing data through a callback (once per file,
// at the first place) and carries on. Data ending early leaves the picture
// incomplete, so it fails the development; damaged data inside the file is
// developed past and recorded, so the copy can be marked for review.
struct DataErrors {
  bool end_of_file = false;
  bool damaged = false;
};

// The program that identifies RAW files apart from this process.
constexpr const char* kCheckingProgram = "fathomly-raw-check";

// What tests put in place of the identification's time limit and program.
std::optional<std::chrono::milliseconds> test_time_limit;
std::optional<std::filesystem::path> test_checking_program;

// `offset` is where the damage was met, or -1 when the data ended early.
void on_data_error(void* data, const char*, const int offset) {
  auto* errors = static_cast<DataErrors*>(data);
  (offset < 0 ? errors->end_of_file : errors->damaged) = true;
}

[[noreturn]] void fail(int code) {
  if (code == LIBRAW_FILE_UNSUPPORTED) throw ValueError(kUnsupported);
  throw ValueError(std::string(kDamaged) + libraw_strerror(code));
}

// LibRaw's view of an open source file: it reads through the file as it
// parses and decodes, so a file is never held whole in memory (a sparse file
// of gigabytes costs what LibRaw reads of it, not its size), and the file is
// never opened again by name. Reads go through a window of the file that is
// kept in memory, so that LibRaw's byte-at-a-time parsing and bit reading do
// not each become a system call; a read larger than the window goes straight
// to its destination.
//
// Semantics follow LibRaw's own memory-buffer stream: positions are clamped
// to [0, size], a short read at the end returns what there is, and eof() is
// true at or past the end. The size is the file's size when the stream was
// made. A system read error cannot be thrown through LibRaw (some of its
// decoders run in OpenMP regions, which an exception may not leave): it ends
// the stream there and is kept, and rethrow_read_error() throws it once
// LibRaw has returned.
//
// The JPEG source for lossy DNG tiles is LibRaw's own, which reads through
// read().
class SourceStream final : public LibRaw_abstract_datastream {
 public:
  explicit SourceStream(SourceFile& file) : file_(file), size_(file.size()) {
    if (size_ > static_cast<std::uint64_t>(std::numeric_limits<INT64>::max()))
      throw ValueError(std::string(kDamaged) + "the file is too large.");
  }

  // Throws the system error a read met, if any.
  void rethrow_read_error() const {
    if (error_) std::rethrow_exception(error_);
  }

  int valid() override { return 1; }

  int read(void* out, size_t size, size_t count) override {
    if (size == 0 || count == 0 || !out) return 0;
    // An overflowing request asks for more than any file holds.
    std::uint64_t wanted = size > std::numeric_limits<std::uint64_t>::max() / count
                               ? std::numeric_limits<std::uint64_t>::max()
                               : static_cast<std::uint64_t>(size) * count;
    wanted = std::min(wanted, size_ - pos_);
    auto* dest = static_cast<std::uint8_t*>(out);
    std::uint64_t done = 0;
    while (done < wanted) {
      if (!in_window(pos_)) {
        if (wanted - done >= kWindow) {
          // Straight to the destination, without passing through the window.
          const std::size_t got = read_file(pos_, {dest + done, static_cast<std::size_t>(wanted - done)});
          done += got;
          pos_ += got;
          break;
        }
        if (!fill(pos_)) break;
      }
      const std::uint64_t from = pos_ - window_at_;
      const std::uint64_t n = std::min<std::uint64_t>(wanted - done, window_.size() - from);
      std::memcpy(dest + done, window_.data() + from, static_cast<std::size_t>(n));
      done += n;
      pos_ += n;
    }
    // As LibRaw's buffer stream: a partial last item counts.
    const std::uint64_t items = (done + size - 1) / size;
    return static_cast<int>(std::min<std::uint64_t>(items, std::numeric_limits<int>::max()));
  }

  int seek(INT64 offset, int whence) override {
    std::int64_t base = 0;
    switch (whence) {
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = static_cast<std::int64_t>(pos_);
        break;
      case SEEK_END:
        base = static_cast<std::int64_t>(size_);
        break;
      default:
        return -1;
    }
    // base and size_ are at most INT64's maximum; the sum is checked.
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target))
      target = offset < 0 ? 0 : static_cast<std::int64_t>(size_);
    pos_ = target < 0 ? 0 : std::min(static_cast<std::uint64_t>(target), size_);
    return 0;
  }

  INT64 tell() override { return static_cast<INT64>(pos_); }
  INT64 size() override { return static_cast<INT64>(size_); }
  int eof() override { return pos_ >= size_ ? 1 : 0; }

  int get_char() override {
    if (pos_ >= size_ || (!in_window(pos_) && !fill(pos_))) return -1;
    return window_[static_cast<std::size_t>(pos_++ - window_at_)];
  }

  // One line, '\n' included, of at most sz - 1 bytes; nullptr at the end.
  char* gets(char* out, int sz) override {
    if (!out || sz < 1 || pos_ >= size_) return nullptr;
    int n = 0;
    while (n < sz - 1) {
      const int c = get_char();
      if (c < 0) break;
      out[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    out[n] = 0;
    return out;
  }

  // One number in `format` ("%d", "%f") from the next few bytes; then, as
  // LibRaw's buffer stream does, moves past it: to the next NUL, blank, tab or
  // newline, at most 25 bytes on.
  int scanf_one(const char* format, void* value) override {
    if (pos_ >= size_) return 0;
    char text[kScanBytes + 1] = {};
    const std::uint64_t start = pos_;
    const int got = read(text, 1, kScanBytes);
    pos_ = start;
    text[std::max(got, 0)] = 0;
    const int result = std::sscanf(text, format, value);
    if (result > 0) {
      int moved = 0;
      while (pos_ < size_) {
        ++pos_;
        ++moved;
        const std::uint64_t at = pos_ - start;
        const char c = at < kScanBytes ? text[at] : 0;
        if (c == 0 || c == ' ' || c == '\t' || c == '\n' || moved > 24) break;
      }
    }
    return result;
  }

  void* make_jas_stream() override { return nullptr; }

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 18;
  static constexpr std::size_t kScanBytes = 32;

  bool in_window(std::uint64_t at) const { return at >= window_at_ && at - window_at_ < window_.size(); }

  // Loads the window from `at`; false when nothing could be read there.
  bool fill(std::uint64_t at) {
    window_.resize(kWindow);
    const std::size_t got = read_file(at, window_);
    window_.resize(got);
    window_at_ = at;
    return got > 0;
  }

  // The bytes at `at`, fewer where the file ends; after a read error, none.
  std::size_t read_file(std::uint64_t at, std::span<std::uint8_t> out) {
    if (error_) return 0;
    try {
      return file_.read_at(at, out);
    } catch (...) {
      error_ = std::current_exception();
      return 0;
    }
  }

  SourceFile& file_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
  std::exception_ptr error_;
};

// LibRaw's fixed-size text fields end at their first NUL or at their size.
std::string field_text(const char* field, std::size_t size) {
  std::string text(field, strnlen(field, size));
  const auto end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string lens_name(const libraw_lensinfo_t& lens) {
  std::string name = field_text(lens.Lens, sizeof lens.Lens);
  if (name.empty()) name = field_text(lens.makernotes.Lens, sizeof lens.makernotes.Lens);
  return name;
}

// LibRaw 0.20 can die outright, rather than report an error, while it
// identifies some damaged files: out-of-bounds reads in its TIFF parser, and
// string overflows that the C library's fortify checks turn into an abort.
// The identification is therefore first run by the RAW checking program, a
// process of its own that reads the file through the descriptor or handle this
// process opened (never by name again); this process parses the file itself only once
// the program has come back. Cancelling kills the program, and so does an
// identification that outlasts its time limit (a parser caught in a loop):
// the file is then refused.
//
// A program is started rather than this process copied: the copy of a process
// whose other threads are at work (the next file being decoded, the last one
// written) can inherit a lock one of them held, and wait for it until the
// time limit refuses a sound file.
void check_parse_survives(SourceFile& file, std::uint64_t size, const CancelToken& cancel) {
  check_cancel(cancel);
  const std::optional<std::filesystem::path> program =
      test_checking_program ? test_checking_program : platform::find_helper_program(kCheckingProgram);
  if (!program)
    throw ValueError(std::string("RAW photos cannot be opened because Fathomly's RAW checking program (") +
                     kCheckingProgram + ") is missing; reinstall Fathomly.");
  const std::chrono::milliseconds limit = test_time_limit ? *test_time_limit : raw_identification_time_limit(size);
  const auto outcome = platform::run_isolated(
      {*program, {}, file.stream()}, [&] { return cancel.is_set(); }, limit);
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

Image16 load_raw(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress,
                 RawDetails* details) {
  check_cancel(cancel);
  report(progress, 0.0, "Reading RAW photo");
  Image16 result;
  bool supported = false;
  // What development needs, once the sensor's size is known: the raw samples,
  // LibRaw's four 16-bit planes and the developed 16-bit RGB image.
  std::uint64_t need = 0;
  try {
    SourceFile file(path);
    // LibRaw's object is large; it lives on the heap and is released, with
    // the stream and the open file, when this block ends, whether development
    // succeeded or not. The stream outlives the object, which refers to it
    // until it is recycled.
    SourceStream stream(file);
    auto raw = std::make_unique<LibRaw>(0);
    DataErrors errors;
    raw->set_dataerror_handler(on_data_error, &errors);
    check_parse_survives(file, static_cast<std::uint64_t>(stream.size()), cancel);
    int code = raw->open_datastream(&stream);
    stream.rethrow_read_error();
    if (code != LIBRAW_SUCCESS) fail(code);
    if (details) details->lens = lens_name(raw->imgdata.lens);
    // The sensor's declared size bounds what unpacking allocates.
    check_declared_size(raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height);
    check_declared_size(raw->imgdata.sizes.width, raw->imgdata.sizes.height);
    need = std::uint64_t{raw->imgdata.sizes.raw_width} * raw->imgdata.sizes.raw_height * 2 +
           std::uint64_t{raw->imgdata.sizes.width} * raw->imgdata.sizes.height * (8 + 6);
    code = raw->unpack();
    stream.rethrow_read_error();
    if (code != LIBRAW_SUCCESS) fail(code);
    if (errors.end_of_file) fail(LIBRAW_DATA_ERROR);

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
    if (errors.end_of_file) fail(LIBRAW_DATA_ERROR);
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
    if (details) details->damaged_data = errors.damaged;
  } catch (const std::bad_alloc&) {
    throw MemoryError(not_enough_memory("RAW photo", need));
  }
  check_cancel(cancel);
  if (!supported) throw ValueError(kNotRgb);
  report(progress, 1.0, "RAW photo developed");
  return result;
}

void check_raw_header(const std::filesystem::path& path, const CancelToken& cancel) {
  SourceFile file(path);
  SourceStream stream(file);
  if (stream.size() == 0) throw ValueError(EMPTY_FILE);
  auto raw = std::make_unique<LibRaw>(0);
  DataErrors errors;
  raw->set_dataerror_handler(on_data_error, &errors);
  check_parse_survives(file, static_cast<std::uint64_t>(stream.size()), cancel);
  const int code = raw->open_datastream(&stream);
  stream.rethrow_read_error();
  if (code != LIBRAW_SUCCESS) fail(code);
  check_declared_size(raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height);
  check_declared_size(raw->imgdata.sizes.width, raw->imgdata.sizes.height);
}

std::chrono::milliseconds raw_identification_time_limit(std::uintmax_t size) {
  constexpr std::uintmax_t BYTES_PER_SECOND = std::uintmax_t{8} << 20;
  return std::chrono::seconds(30) + std::chrono::seconds(static_cast<long long>(size / BYTES_PER_SECOND));
}

void identify_raw_here(std::FILE* source) {
  SourceFile file(source, "the shared RAW file");
  SourceStream stream(file);
  auto raw = std::make_unique<LibRaw>(0);
  DataErrors errors;
  raw->set_dataerror_handler(on_data_error, &errors);
  raw->open_datastream(&stream);
}

void set_raw_identification_for_testing(std::optional<std::chrono::milliseconds> time_limit,
                                        std::optional<std::filesystem::path> checking_program) {
  test_time_limit = time_limit;
  test_checking_program = std::move(checking_program);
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
