#pragma once
// Writing 8-bit RGB images as baseline JPEG files with libjpeg.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/image.h"
#include "media/metadata.h"

namespace fathomly {

// Creates `path` (never replacing an existing file) holding `rgb` as a baseline
// JPEG: the standard quantization tables scaled for `quality`, no chroma
// subsampling (4:4:4). `exif`, when not empty, is the EXIF block for an APP1
// segment, with or without its leading "Exif\0\0" (added when missing); it must
// fit one segment. `icc_profile`, when not empty, goes into "ICC_PROFILE" APP2
// segments, split across several when it is larger than one can hold. An image
// with an alpha channel is refused: JPEG cannot hold one. `extra.xmp`, when not
// empty, goes into an APP1 XMP segment (at most JPEG_XMP_LIMIT bytes) and
// `extra.iptc` into an APP13 Photoshop IPTC resource (at most JPEG_IPTC_LIMIT
// bytes); `extra.text` is not used. Nothing is left at `path` when writing fails.
void write_jpeg(const std::filesystem::path& path, const Image8& rgb, std::span<const std::uint8_t> exif = {},
                std::span<const std::uint8_t> icc_profile = {}, int quality = 95, const ExtraMetadata& extra = {});

// The same file, encoded on a thread of its own while the image's rows are still
// being produced top to bottom: the encoder takes each row once it is declared
// final. The image, `exif`, `icc_profile` and what `extra` refers to are read
// in place: the caller keeps them alive and leaves the final rows unchanged until finish() returns. The
// file is created at once (an existing file is refused there); an unfinished
// writer stops its encoder and removes its file when destroyed.
class JpegWriter {
 public:
  JpegWriter(const std::filesystem::path& path, const Image8& rgb, std::span<const std::uint8_t> exif = {},
             std::span<const std::uint8_t> icc_profile = {}, int quality = 95, const ExtraMetadata& extra = {});
  ~JpegWriter();
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Rows 0 to rows - 1 now hold their final values. Raises the encoder's failure.
  void rows_ready(int rows);
  // Declares every row final, waits for the encoder and completes the file.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fathomly
