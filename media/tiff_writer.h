#pragma once
// Writing 16-bit RGB images as Deflate-compressed TIFF files with libtiff.
//
// The file: one image, 3 unsigned 16-bit samples per pixel, interleaved, in the
// machine's byte order; Compression 8 (Adobe Deflate) at zlib level 4 without a
// predictor; PhotometricInterpretation 2; Orientation 1 (SHORT); Software
// "<APP_NAME> <APP_VERSION>"; the ICC profile as InterColorProfile when given;
// 72 pixels per inch; no ImageDescription. Strips hold about 512 KiB each.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/image.h"

namespace fathomly {

// The Software tag's text.
std::string tiff_software();

// Streams `image` into a new TIFF at `path` while the image's rows are still
// being produced top to bottom: each strip is compressed, as an independent
// Deflate stream, on one of `threads` worker threads as soon as all its rows
// are final, and the strips are written in order as raw strips. The file is
// byte for byte the one write_tiff16_serial makes. The image is read in place,
// never copied; the caller keeps it alive and unchanged above the rows it has
// declared final. Never replaces an existing file; an unfinished writer
// removes its file when destroyed.
class Tiff16Writer {
 public:
  Tiff16Writer(const std::filesystem::path& path, const Image16& image, std::span<const std::uint8_t> icc_profile,
               int threads = 0);  // 0: one per processor core
  ~Tiff16Writer();
  Tiff16Writer(const Tiff16Writer&) = delete;
  Tiff16Writer& operator=(const Tiff16Writer&) = delete;

  // Rows 0 to rows - 1 now hold their final values. Waits while more than a few
  // strips are ready but not yet taken up by a worker, so that the producer
  // does not run far ahead of the compression. Raises a failure of the workers.
  void rows_ready(int rows);
  // Declares every row final, waits for the last strip and completes the file.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole image at once with Tiff16Writer.
void write_tiff16(const std::filesystem::path& path, const Image16& image, std::span<const std::uint8_t> icc_profile,
                  int threads = 0);

// The same file through libtiff's own Deflate encoder, one strip after another
// on the calling thread: the reference for the parallel writer.
void write_tiff16_serial(const std::filesystem::path& path, const Image16& image,
                         std::span<const std::uint8_t> icc_profile);

}  // namespace fathomly
