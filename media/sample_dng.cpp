/*
 * Builds a small synthetic raw file: write_dng has libtiff write one uncompressed 16-bit CFA
 * directory with DNG colour tags, alternating two precomputed sensor rows, and then
 * store_black_level_as_short patches the black-level entry on disk. create_synthetic_dng checks
 * the size, writes to a hidden temporary file beside the destination, renames it into place
 * without replacing anything, and removes the temporary on any failure. create_sample_dng fixes
 * the size at 160 x 120.
 */
#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "media/new_file.h"
#include "media/sample_media.h"
#include "media/tiff_stream.h"
#include "platform/file.h"
#include "platform/rename.h"
#include "platform/utf8_path.h"

namespace fathomly {

namespace {

constexpr std::uint16_t kBlackLevelTag = 50714;
constexpr std::uint16_t kBlackLevel = 512;

// Linear ramp from 1400 at column 0 to 12000 at the last column, floored; with width 160, step is
// 10600 / 159 ≈ 66.67, so column 1 holds 1466. Needs width of at least 2, or the step divides by
// zero.
std::vector<std::uint16_t> sensor_row(int width) {
  std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
  const double step = (12000.0 - 1400.0) / (width - 1);
  for (int x = 0; x < width; ++x)
    row[x] = x == width - 1 ? std::uint16_t{12000} : static_cast<std::uint16_t>(std::floor(1400.0 + x * step));
  return row;
}

// Formats the message and keeps only the first one, cut to 511 characters, in the string given as
// user data; with a null user pointer, as for warnings, the message is dropped.
int quiet_handler(TIFF*, void* user, const char*, const char* format, va_list args) {
  if (user) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* error = static_cast<std::string*>(user);
    if (error->empty()) *error = text;
  }
  return 1;
}

// libtiff knows BlackLevel as RATIONAL; the file states it as one SHORT, as
// cameras do. Rewrites the entry of the first directory in place (the
// rational's eight bytes elsewhere in the file are no longer referenced).
void store_black_level_as_short(const std::filesystem::path& path) {
  // Opened for both reading and writing so the entry is overwritten in place without truncating
  // the file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  auto fail = [] { throw std::runtime_error("The sample DNG could not be completed."); };
  if (!file) fail();
  auto read16 = [&](std::uint64_t at) {
    std::uint8_t b[2];
    file.seekg(static_cast<std::streamoff>(at));
    if (!file.read(reinterpret_cast<char*>(b), 2)) fail();
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  };
  auto read32 = [&](std::uint64_t at) {
    std::uint8_t b[4];
    file.seekg(static_cast<std::streamoff>(at));
    if (!file.read(reinterpret_cast<char*>(b), 4)) fail();
    return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
  };
  // A file in any other byte order, or a BigTIFF header, fails here.
  if (read16(0) != 0x4949 || read16(2) != 42) fail();  // written little-endian ("l" mode)
  const std::uint32_t ifd = read32(4);
  const std::uint16_t entries = read16(ifd);
  for (std::uint16_t i = 0; i < entries; ++i) {
    // After the 2-byte count, each entry is 12 bytes: tag, type, count, then the value or its
    // offset.
    const std::uint64_t entry = ifd + 2 + 12ull * i;
    if (read16(entry) != kBlackLevelTag) continue;
    // Replaces type, count and value: type 3 (SHORT), count 1, and 512 little-endian as bytes 0, 2
    // in the value field, padded with zeros.
    const std::uint8_t replacement[10] = {3, 0, 1, 0, 0, 0, kBlackLevel & 0xFF, kBlackLevel >> 8, 0, 0};
    file.seekp(static_cast<std::streamoff>(entry + 2));
    if (!file.write(reinterpret_cast<const char*>(replacement), sizeof replacement)) fail();
    file.flush();
    if (!file) fail();
    return;
  }
  // Reached only when the first directory has no black-level entry.
  fail();
}

void write_dng(const std::filesystem::path& path, int width, int height, int orientation) {
  std::string error;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw std::runtime_error("The TIFF writer could not be started.");
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet_handler, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet_handler, nullptr);
  std::FILE* file = platform::create_new_file(path, true);
  if (!file) {
    // errno is saved before any further call can overwrite it.
    const int failure = errno;
    TIFFOpenOptionsFree(options);
    throw std::runtime_error("Cannot write " + platform::to_utf8(path) + ": " +
                             std::generic_category().message(failure) + ".");
  }
  TIFF* tiff = open_tiff_stream(file, display_name(path), "wl", options);
  TIFFOpenOptionsFree(options);
  if (!tiff) {
    std::fclose(file);
    throw std::runtime_error("Cannot write " + platform::to_utf8(path) + ": " +
                             (error.empty() ? "unknown error" : error) + ".");
  }

  const std::uint16_t pattern_dim[2] = {2, 2};
  const std::uint8_t pattern[4] = {0, 1, 1, 2};  // red, green, green, blue
  const std::uint8_t version[4] = {1, 4, 0, 0};
  const std::uint8_t backward[4] = {1, 1, 0, 0};
  // Given as a float because libtiff stores this tag as RATIONAL; it is rewritten as a SHORT after
  // closing.
  const float black[1] = {kBlackLevel};
  const std::uint32_t white[1] = {16383};
  const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float neutral[3] = {1, 1, 1};
  // The && chain stops at the first field libtiff refuses, leaving ok false.
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803 /* CFA */) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height)) &&
            TIFFSetField(tiff, TIFFTAG_MAKE, "Brinvale") && TIFFSetField(tiff, TIFFTAG_MODEL, "Synthetic sensor") &&
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation) &&
            TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, pattern_dim) &&
            TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern) && TIFFSetField(tiff, TIFFTAG_DNGVERSION, version) &&
            TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, backward) &&
            TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Brinvale Synthetic sensor") &&
            TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, 1, black) && TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, white) &&
            TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, matrix) &&
            TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral) &&
            TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21 /* D65 */);

  const std::vector<std::uint16_t> even_row = [&] {
    auto row = sensor_row(width);
    // Red sits at even columns of even rows in the pattern above, so those samples are halved;
    // column 0 becomes 700.
    for (int x = 0; x < width; x += 2) row[x] = static_cast<std::uint16_t>(row[x] / 2);  // red sites
    return row;
  }();
  const std::vector<std::uint16_t> odd_row = sensor_row(width);
  for (int y = 0; ok && y < height; ++y) {
    const auto& row = y % 2 == 0 ? even_row : odd_row;
    // On failure, ok turns false and the loop stops before the directory is written.
    ok = TIFFWriteScanline(tiff, const_cast<std::uint16_t*>(row.data()), static_cast<std::uint32_t>(y), 0) == 1;
  }
  ok = ok && TIFFWriteDirectory(tiff);
  // Closed even after a failure so the stream is released before the exception.
  TIFFClose(tiff);
  if (!ok)
    throw std::runtime_error("Cannot write " + platform::to_utf8(path) + ": " +
                             (error.empty() ? "unknown error" : error) + ".");
  // Patched only after closing, so the raw edit sees everything libtiff buffered.
  store_black_level_as_short(path);
}

}  // namespace

void create_synthetic_dng(const std::filesystem::path& path, int width, int height, int orientation) {
  // The product is taken in long long so that sizes such as 50000 x 50000 cannot overflow int.
  if (width < 2 || height < 2 || static_cast<long long>(width) * height > 200'000'000LL)
    throw ValueError("A synthetic DNG needs between 2 x 2 and 200 megapixels.");
  std::error_code ec;
  // symlink_status also counts a dangling link as existing.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    throw FileExistsError("The file " + platform::to_utf8(path) + " already exists.");
  // Written beside the destination under a temporary name and renamed into
  // place once complete, so that no partial file is ever left at `path`.
  std::random_device random;
  // For example, photo.dng becomes .photo.dng.part-<random number> in the same folder, so the
  // rename stays on one file system.
  std::filesystem::path name = ".";
  name += path.filename().native();
  name += ".part-" + std::to_string(random());
  const std::filesystem::path temporary = path.parent_path() / name;
  try {
    write_dng(temporary, width, height, orientation);
    // A file that appeared at `path` meanwhile is never replaced.
    if (!platform::rename_no_replace(temporary, path))
      throw FileExistsError("The file " + platform::to_utf8(path) + " already exists.");
  } catch (...) {
    // Removed with an error code so a failed cleanup cannot replace the original exception, which
    // is then rethrown.
    std::filesystem::remove(temporary, ec);
    throw;
  }
}

void create_sample_dng(const std::filesystem::path& path, int orientation) {
  create_synthetic_dng(path, 160, 120, orientation);
}

}  // namespace fathomly
