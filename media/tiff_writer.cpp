/*
 * Writes 16-bit RGB images as Deflate-compressed TIFF strips, either serially through libtiff's
 * encoder or in parallel. Tiff16Writer::State is shared, under one mutex, by the producer
 * (rows_ready, finish) and the worker threads (run_worker). Workers claim strips in order once
 * their rows are final, compress them with their own zlib stream, and write finished strips to the
 * file strictly in strip order with TIFFWriteRawStrip. The first failure is stored and rethrown to
 * the producer, and an abandoned or failed write removes its file. Both paths share create_tiff,
 * set_tags and complete, so their tags match.
 */
#include "media/tiff_writer.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "branding/branding.h"
#include "media/new_file.h"
#include "media/tiff_stream.h"
#include "platform/file.h"

namespace fathomly {
namespace {

// Used by both set_tags and StripDeflater; the level must be the same in both for the parallel
// file to match the serial one.
constexpr int DEFLATE_LEVEL = 4;
constexpr std::size_t STRIP_TARGET_BYTES = 512 * 1024;

// The first error libtiff reports on one file.
struct TiffErrors {
  // Stays empty until libtiff reports an error; complete treats any text here as a failure.
  std::string first;
  int system_error = 0;  // errno at the first error, when that error is a failed write
};

int on_tiff_error(TIFF*, void* user_data, const char*, const char* fmt, va_list ap) {
  auto* errors = static_cast<TiffErrors*>(user_data);
  if (errors && errors->first.empty()) {
    char buffer[512];
    // errno is saved before formatting, because vsnprintf may change it.
    const int system_error = errno;
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    errors->first = buffer;
    // libtiff says only "Write error ..." or "Error writing ..."; the system knows why.
    const std::string lower = [&] {
      std::string t = buffer;
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    }();
    // After lowercasing, "writ" matches both wordings. The saved errno is kept only for these
    // messages, so describe can report the system's reason, such as a full disk.
    if (lower.find("writ") != std::string::npos) errors->system_error = system_error;
  }
  return 1;  // handled: keep libtiff's global handler from printing
}

// Warnings never reach TiffErrors, so they never fail a write.
int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::string describe(const TiffErrors& errors) {
  // A system error message takes precedence over libtiff's text; with neither, a fixed generic
  // text is used.
  if (errors.system_error != 0) return std::generic_category().message(errors.system_error);
  return errors.first.empty() ? std::string("the TIFF library failed") : errors.first;
}

[[noreturn]] void fail_writing(const std::filesystem::path& path, const TiffErrors& errors) {
  throw std::runtime_error("Could not write " + display_name(path) + ": " + describe(errors) + ".");
}

void check_image(const Image16& image) {
  if (image.channels != 3) throw ValueError("A 16-bit TIFF file is written from an RGB image.");
  if (image.empty()) throw ValueError("An empty image cannot be written.");
  if (image.data.size() != image.pixel_count() * 3) throw ValueError("The image's samples do not match its size.");
  // Keeps a row's byte count, row_size × 2, within 32 bits. For example, a width of 715,827,883
  // gives 2,147,483,649 samples, which is above 2,147,483,647, so it is refused.
  if (image.row_size() > std::numeric_limits<std::uint32_t>::max() / sizeof(std::uint16_t))
    throw ValueError("The image is too wide for a TIFF file.");
}

std::size_t row_bytes(const Image16& image) { return image.row_size() * sizeof(std::uint16_t); }

int rows_per_strip(const Image16& image) {
  // Fits as many rows as STRIP_TARGET_BYTES allows, with at least 1 and at most the height. For
  // example, 4000 pixels wide gives 24,000 bytes per row, and 524,288 / 24,000 = 21 rows; a row
  // wider than 512 KiB still gets a strip of 1.
  const auto rows = std::max<std::size_t>(1, STRIP_TARGET_BYTES / row_bytes(image));
  return static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(image.height)));
}

// Opens a new file for libtiff, refusing to replace an existing one; errors of
// this file go to `errors`.
TIFF* create_tiff(const std::filesystem::path& path, TiffErrors& errors) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw std::bad_alloc();
  // `errors` is registered as the handler's data, so it must outlive the returned TIFF.
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &errors);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, nullptr);
  const std::string name = display_name(path);
  std::FILE* file = platform::create_new_file(path, true);
  if (!file) {
    const int error = errno;
    TIFFOpenOptionsFree(options);
    throw std::runtime_error("Could not create " + name + ": " + std::generic_category().message(error) + ".");
  }
  TIFF* tif = open_tiff_stream(file, name, "w", options);
  TIFFOpenOptionsFree(options);
  if (!tif) {
    // On failure the stream still belongs to the caller, so it is closed here and the new file is
    // removed before throwing.
    std::fclose(file);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    fail_writing(path, errors);
  }
  return tif;
}

bool set_tags(TIFF* tif, const Image16& image, std::span<const std::uint8_t> icc_profile) {
  const std::string software = tiff_software();
  // The && chain stops at the first tag libtiff rejects. The Software text is kept in a named
  // local, so its pointer is valid during the call.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(tif, TIFFTAG_ZIPQUALITY, DEFLATE_LEVEL) &&
            // libtiff may otherwise hand whole strips to libdeflate, whose output
            // differs from zlib's; the parallel writer compresses with zlib.
            TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows_per_strip(image))) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str()) && TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f) &&
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f) && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // An empty profile writes no ICC tag.
  if (ok && !icc_profile.empty()) {
    ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc_profile.size()), icc_profile.data());
  }
  return ok;
}

// Writes the directory and closes; false when libtiff reported a failure.
bool complete(TIFF* tif, const TiffErrors& errors) {
  const bool written = TIFFWriteDirectory(tif) == 1;
  // TIFFClose runs even when the directory failed, so the TIFF is freed either way. An error
  // libtiff recorded earlier, for example during a raw strip write, also counts as a failure.
  TIFFClose(tif);
  return written && errors.first.empty();
}

// One zlib stream per worker, reset for every strip: the same state libtiff's
// encoder starts each strip from, so the bytes match its output.
class StripDeflater {
 public:
  StripDeflater() {
    if (deflateInit(&stream_, DEFLATE_LEVEL) != Z_OK) throw std::runtime_error("Could not start zlib compression.");
  }
  ~StripDeflater() { deflateEnd(&stream_); }
  StripDeflater(const StripDeflater&) = delete;
  StripDeflater& operator=(const StripDeflater&) = delete;

  std::vector<std::uint8_t> compress(const std::uint8_t* data, std::size_t size) {
    if (deflateReset(&stream_) != Z_OK) throw std::runtime_error("Could not reset zlib compression.");
    // deflateBound gives the worst-case output for `size` bytes, so a single Z_FINISH call cannot
    // run out of room.
    std::vector<std::uint8_t> out(deflateBound(&stream_, static_cast<uLong>(size)));
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    // As libtiff does: all input without flushing, then the finish.
    if (deflate(&stream_, Z_NO_FLUSH) != Z_OK || stream_.avail_in != 0 || deflate(&stream_, Z_FINISH) != Z_STREAM_END)
      throw std::runtime_error("zlib could not compress a TIFF strip.");
    // total_out counts from the reset, so it is this strip's compressed length.
    out.resize(stream_.total_out);
    return out;
  }

 private:
  z_stream stream_{};
};

}  // namespace

std::string tiff_software() { return std::string(APP_NAME) + " " + APP_VERSION; }

struct Tiff16Writer::State {
  std::filesystem::path path;
  const Image16* image = nullptr;
  TIFF* tif = nullptr;
  TiffErrors errors;
  int strip_rows = 1;
  std::uint32_t strips = 0;
  std::size_t row_bytes = 0;
  // How many complete but untaken strips rows_ready tolerates before blocking; the constructor
  // sets it to twice the thread count.
  std::size_t backlog_limit = 4;

  std::mutex mutex;
  std::condition_variable work;      // workers: rows became ready, or stop
  std::condition_variable progress;  // producer: a strip was taken or written, or a failure
  // Rows 0 to ready_rows - 1 are final; this value only grows.
  int ready_rows = 0;
  // The next strip a worker will claim; strips are claimed in increasing order.
  std::uint32_t next_take = 0;
  // The next strip due in the file; strips with higher numbers wait in `compressed` until their
  // turn.
  std::uint32_t next_write = 0;
  std::map<std::uint32_t, std::vector<std::uint8_t>> compressed;  // finished, waiting for their turn
  // The first failure of any thread. Once it is set, workers quit and the producer's calls rethrow
  // it.
  std::exception_ptr error;
  bool stop = false;
  // Set by finish. After that the destructor keeps the file, and rows_ready and finish return at
  // once.
  bool finished = false;
  std::vector<std::thread> workers;

  int strip_end(std::uint32_t strip) const {
    // One past the strip's last row, cut at the image height; the 64-bit product cannot overflow.
    // For example, with strip_rows 21 and height 100, strip 4 ends at min(105, 100) = 100.
    return static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(strip + 1) * strip_rows, image->height));
  }
  // Strips whose rows are all final but which no worker has taken yet.
  std::size_t backlog() const {
    // Until every row is ready, integer division counts only full strips; after that the shorter
    // last strip counts too. For example, with ready_rows 50 and strip_rows 21 there are 2
    // complete strips, and with next_take 1 the backlog is 1.
    const auto complete_strips =
        ready_rows >= image->height ? strips : static_cast<std::uint32_t>(ready_rows / strip_rows);
    return complete_strips > next_take ? complete_strips - next_take : 0;
  }

  // Called with the mutex held. It keeps only the first failure and wakes both sides, so no thread
  // waits forever.
  void fail(std::exception_ptr failure) {
    if (!error) error = failure;
    work.notify_all();
    progress.notify_all();
  }

  void run_worker() {
    try {
      StripDeflater deflater;
      for (;;) {
        std::uint32_t strip = 0;
        {
          std::unique_lock lock(mutex);
          // A worker sleeps until every row of the next strip is final, or until there is nothing
          // left to do.
          work.wait(lock, [&] { return stop || error || next_take >= strips || strip_end(next_take) <= ready_rows; });
          if (stop || error || next_take >= strips) return;
          // Claiming under the lock gives each strip to exactly one worker.
          strip = next_take++;
        }
        // Taking a strip lowers the backlog, which rows_ready may be waiting on.
        progress.notify_all();
        const int first_row = static_cast<int>(strip) * strip_rows;
        // The image is read outside the lock; this relies on the producer not changing rows it has
        // declared final.
        const auto* data = reinterpret_cast<const std::uint8_t*>(image->row(first_row));
        auto bytes = deflater.compress(data, static_cast<std::size_t>(strip_end(strip) - first_row) * row_bytes);

        std::lock_guard lock(mutex);
        // Once another thread has failed or the writer is stopping, the file is abandoned, so this
        // strip is dropped.
        if (error || stop) return;
        compressed.emplace(strip, std::move(bytes));
        // Strips reach the file in order, so its layout is the serial writer's.
        while (!compressed.empty() && compressed.begin()->first == next_write) {
          auto& out = compressed.begin()->second;
          // Writing happens under the mutex, so only one thread touches the TIFF at a time. A
          // short count becomes an exception carrying the recorded system error or libtiff's text.
          if (TIFFWriteRawStrip(tif, next_write, out.data(), static_cast<tmsize_t>(out.size())) !=
              static_cast<tmsize_t>(out.size())) {
            throw std::runtime_error("Could not write " + display_name(path) + ": " + describe(errors) + ".");
          }
          compressed.erase(compressed.begin());
          ++next_write;
        }
        // Wakes finish, which waits for next_write to reach strips.
        progress.notify_all();
      }
    } catch (...) {
      // Any exception, including a zlib or allocation failure, is recorded for the producer
      // instead of escaping the thread.
      std::lock_guard lock(mutex);
      fail(std::current_exception());
    }
  }

  void stop_workers() {
    {
      std::lock_guard lock(mutex);
      // stop is set under the lock, so a worker between its check and its wait cannot miss the
      // wakeup. A worker still compressing finishes that strip, then drops it.
      stop = true;
    }
    work.notify_all();
    for (auto& worker : workers)
      if (worker.joinable()) worker.join();
  }
};

Tiff16Writer::Tiff16Writer(const std::filesystem::path& path, const Image16& image,
                           std::span<const std::uint8_t> icc_profile, int threads)
    : state_(std::make_unique<State>()) {
  // Validation comes before the file is created, so an invalid image leaves nothing on disk.
  check_image(image);
  auto& s = *state_;
  s.path = path;
  s.image = &image;
  s.strip_rows = rows_per_strip(image);
  // Ceiling division: 100 rows at 21 per strip make 5 strips.
  s.strips = static_cast<std::uint32_t>((image.height + s.strip_rows - 1) / s.strip_rows);
  s.row_bytes = row_bytes(image);
  // A zero or negative count means one thread per reported core; hardware_concurrency may return
  // 0, hence the max with 1.
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, 64);
  s.backlog_limit = 2 * static_cast<std::size_t>(threads);
  s.tif = create_tiff(path, s.errors);
  if (!set_tags(s.tif, image, icc_profile)) {
    TIFFClose(s.tif);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    fail_writing(path, s.errors);
  }
  try {
    // Each worker holds a reference to State. Every path that ends the writer joins the workers
    // before State goes away.
    for (int i = 0; i < threads; ++i) s.workers.emplace_back([&s] { s.run_worker(); });
  } catch (...) {
    // If a thread cannot be started, those already running are stopped and joined before the TIFF
    // is closed and the file removed.
    s.stop_workers();
    TIFFClose(s.tif);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    throw;
  }
}

Tiff16Writer::~Tiff16Writer() {
  // A finished writer keeps its file. Otherwise the workers are joined before the TIFF is closed,
  // because they may still be writing strips.
  if (!state_ || state_->finished) return;
  state_->stop_workers();
  TIFFClose(state_->tif);
  std::error_code ignored;
  std::filesystem::remove(state_->path, ignored);
}

void Tiff16Writer::rows_ready(int rows) {
  auto& s = *state_;
  if (s.finished) return;
  std::unique_lock lock(s.mutex);
  // The clamp never lets ready_rows go backwards or past the height. With 50 ready, rows_ready(30)
  // leaves 50, and rows_ready(500) on a 100-row image gives 100.
  s.ready_rows = std::clamp(rows, s.ready_rows, s.image->height);
  s.work.notify_all();
  // Blocks the producer while more than backlog_limit complete strips wait to be taken; a worker
  // failure ends the wait and is rethrown here.
  s.progress.wait(lock, [&] { return s.error || s.backlog() <= s.backlog_limit; });
  if (s.error) std::rethrow_exception(s.error);
}

void Tiff16Writer::finish() {
  auto& s = *state_;
  if (s.finished) return;
  {
    std::unique_lock lock(s.mutex);
    // Marking every row ready lets the workers take the last, possibly shorter strip.
    s.ready_rows = s.image->height;
    s.work.notify_all();
    s.progress.wait(lock, [&] { return s.error || s.next_write == s.strips; });
    if (s.error) std::rethrow_exception(s.error);
  }
  // Workers are joined before the directory is written, so no thread touches the TIFF during
  // TIFFWriteDirectory.
  s.stop_workers();
  // finished is set before complete, which closes the TIFF itself, so a failure there does not
  // lead the destructor to close it again.
  s.finished = true;
  if (!complete(s.tif, s.errors)) {
    std::error_code ignored;
    std::filesystem::remove(s.path, ignored);
    fail_writing(s.path, s.errors);
  }
}

void write_tiff16(const std::filesystem::path& path, const Image16& image, std::span<const std::uint8_t> icc_profile,
                  int threads) {
  Tiff16Writer writer(path, image, icc_profile, threads);
  // No rows are declared before finish, so every strip becomes available at once. If finish
  // throws, the destructor removes the file.
  writer.finish();
}

void write_tiff16_serial(const std::filesystem::path& path, const Image16& image,
                         std::span<const std::uint8_t> icc_profile) {
  check_image(image);
  TiffErrors errors;
  TIFF* tif = create_tiff(path, errors);
  // Closes the TIFF, removes the file and throws; it is used only after create_tiff has succeeded.
  const auto fail = [&] {
    TIFFClose(tif);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    fail_writing(path, errors);
  };
  if (!set_tags(tif, image, icc_profile)) fail();
  const int strip_rows = rows_per_strip(image);
  const std::size_t bytes_per_row = row_bytes(image);
  // libtiff may work on the strip in place, so it gets a copy of each.
  std::vector<std::uint8_t> buffer;
  // Strips are numbered and sized as State::strips and strip_end compute them, so both writers lay
  // out the same strips.
  for (int y = 0, strip = 0; y < image.height; y += strip_rows, ++strip) {
    const int rows = std::min(strip_rows, image.height - y);
    const auto* data = reinterpret_cast<const std::uint8_t*>(image.row(y));
    buffer.assign(data, data + static_cast<std::size_t>(rows) * bytes_per_row);
    // TIFFWriteEncodedStrip compresses through libtiff's own Deflate encoder, with the level and
    // zlib subcodec that set_tags chose.
    if (TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(strip), buffer.data(),
                              static_cast<tmsize_t>(buffer.size())) < 0)
      fail();
  }
  // complete has already closed the TIFF, so only the file is removed.
  if (!complete(tif, errors)) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    fail_writing(path, errors);
  }
}

}  // namespace fathomly
