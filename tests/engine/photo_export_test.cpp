/*
 * Tests for save_photo. It reads PNG, JPEG, WebP, TIFF or a RAW file, applies a correction plan as
 * a table or a lattice in bands of rows, and writes a PNG, a JPEG, or a 16-bit TIFF for RAW.
 * Sources are written with libpng, libtiff and libwebp directly, and outputs are checked with
 * small byte-level readers, so the checks do not pass through the code under test. corrected()
 * recomputes the pixels each export must produce, and raw_strips compares TIFF image data exactly.
 * Each test also checks that the source is unchanged, that no ".photo-" temporary folder remains,
 * and how progress and cancellation behave.
 */
#include "engine/photo_export.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "branding/branding.h"
#include "color/curve.h"
#include "color/lattice.h"
#include "media/jpeg_writer.h"
#include "media/photo.h"
#include "media/png_writer.h"
#include "media/raw.h"
#include "media/sample_media.h"
#include "media/tiff_writer.h"
#include "tests/support/profiles.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using fixtures::lattice_profile;
using fixtures::table_profile;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

// The whole file as bytes, built from read_file's string.
Bytes file_bytes(const fs::path& path) {
  const std::string s = testing::read_file(path);
  return Bytes(s.begin(), s.end());
}

// Each channel follows its own gradient, so pixels differ across the image. With width 40, red at
// x = 39 is 20 + 39 * 120 / 40 = 137 in integer division. Alpha varies too, so any change to it
// shows.
Image8 test_photo(int width, int height, int channels = 3) {
  Image8 image(width, height, channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.at(y, x, 0) = static_cast<std::uint8_t>(20 + x * 120 / width);
      image.at(y, x, 1) = static_cast<std::uint8_t>(70 + y * 150 / height);
      image.at(y, x, 2) = static_cast<std::uint8_t>(50 + (x + y) * 100 / (width + height));
      if (channels == 4) image.at(y, x, 3) = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    }
  return image;
}

// The correction the exporter must apply to a loaded image.
template <class T>
Image<T> corrected(const Image<T>& image, const Profile& profile, double strength = 1.0, double recovery = 0.0,
                   double contrast = 0.0) {
  // Whether the lattice is used is decided from strength and recovery alone; contrast joins only
  // the plan that is applied.
  if (plan(profile, Adjustments{strength, recovery}).uses_lattice())
    return apply_cube(image, make_recovery_cube(plan(profile, Adjustments{strength, recovery, contrast})));
  // On the table path recovery is forced to 0, and the table is quantized to the image's sample
  // type.
  return apply_table(image, quantize_lut<T>(make_lut(plan(profile, Adjustments{strength, 0.0, contrast}))));
}

// The compressed strips of a TIFF, joined: the image data exactly as written,
// whatever metadata directories the file holds beside it.
Bytes raw_strips(const fs::path& path) {
  // An empty result means failure: the file could not be opened or a read came up short, which
  // clears everything. The loop also stops at the first strip whose size is not positive.
  Bytes out;
  TIFF* tiff = TIFFOpen(path.string().c_str(), "r");
  if (!tiff) return out;
  for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip) {
    const tmsize_t size = TIFFRawStripSize(tiff, strip);
    if (size <= 0) break;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    if (TIFFReadRawStrip(tiff, strip, out.data() + at, size) != size) out.clear();
  }
  TIFFClose(tiff);
  return out;
}

// Only the folder's top level is searched; an rfind at position 0 is a starts-with test on the
// name.
bool has_temporary_folder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".photo-", 0) == 0) return true;
  return false;
}

// Records each (fraction, message) pair in order. The callback captures this, so the Recorder must
// outlive the save that uses it.
struct Recorder {
  std::vector<std::pair<double, std::string>> events;
  Progress callback() {
    return [this](double f, const std::string& m) { events.emplace_back(f, m); };
  }
};

// ---------------------------------------------------------------- fixtures and readers

// EXIF as a camera writes it: little-endian, IFD0 with Make "Brinvale" and Orientation = value.
Bytes exif_with_orientation(int value) {
  // The orientation is stored in a single byte, and the make string is appended after the fixed
  // part.
  Bytes block = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,
                 0,    8,    0,   0,   0,  // header, IFD0 at 8
                 2,    0,                  // two entries
                 0x0F, 0x01, 2,   0,   9, 0, 0,   0,   38,
                 0,    0,    0,  // 271 ASCII[9] at 38
                 0x12, 0x01, 3,   0,   1, 0, 0,   0,   static_cast<std::uint8_t>(value),
                 0,    0,    0,        // 274 SHORT
                 0,    0,    0,   0};  // no next IFD
  for (char c : std::string("Brinvale")) block.push_back(static_cast<std::uint8_t>(c));
  block.push_back(0);
  return block;
}

// Orientation (274) of IFD0 of an EXIF block with its "Exif\0\0" header; -1 when absent.
int exif_orientation(const Bytes& block) {
  // Returns -1 for blocks too short or without the "Exif\0\0" header. The byte order comes from
  // the first TIFF byte, where 'M' means big-endian.
  if (block.size() < 14 || std::memcmp(block.data(), "Exif\0\0", 6) != 0) return -1;
  const std::uint8_t* t = block.data() + 6;
  const std::size_t size = block.size() - 6;
  const bool big = t[0] == 'M';
  auto u16 = [&](std::size_t p) { return big ? (t[p] << 8 | t[p + 1]) : (t[p] | t[p + 1] << 8); };
  auto u32 = [&](std::size_t p) {
    return big ? static_cast<std::size_t>(u16(p)) << 16 | u16(p + 2)
               : u16(p) | static_cast<std::size_t>(u16(p + 2)) << 16;
  };
  // IFD0's offset, counted from the TIFF header, sits at offset 4.
  const std::size_t ifd = u32(4);
  if (ifd + 2 > size) return -1;
  // Walks 12-byte entries and stops early at any entry that would run past the block.
  for (int i = 0, n = u16(ifd); i < n && ifd + 2 + 12 * (i + 1) <= size; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    // A SHORT value sits in the first two bytes of the entry's value field, 8 bytes into the
    // entry.
    if (u16(e) == 274) return u16(e + 8);
  }
  return -1;
}

// app1 keeps each APP1 payload; icc is the ICC profile's chunks joined in file order.
struct JpegInfo {
  int width = 0, height = 0;
  std::vector<Bytes> app1;
  Bytes icc;
};

// Starts after the 2-byte start marker. Each segment's length counts its own two bytes, so the
// payload runs from pos + 4 to pos + 2 + length.
JpegInfo read_jpeg_info(const fs::path& path) {
  const Bytes file = file_bytes(path);
  JpegInfo info;
  std::size_t pos = 2;
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    const int marker = file[pos + 1];
    const std::size_t length = (std::size_t{file[pos + 2]} << 8) | file[pos + 3];
    const Bytes data(file.begin() + pos + 4, file.begin() + pos + 2 + length);
    if (marker == 0xE1) info.app1.push_back(data);
    // 12 bytes of "ICC_PROFILE" and its NUL plus 2 bytes of chunk numbering come before the
    // profile data, hence the offset 14.
    if (marker == 0xE2 && data.size() > 14 && std::memcmp(data.data(), "ICC_PROFILE", 12) == 0)
      info.icc.insert(info.icc.end(), data.begin() + 14, data.end());
    if (marker == 0xC0 || marker == 0xC2) {
      // Byte 0 of the frame header is the precision, then the height and width, each big-endian.
      info.height = data[1] << 8 | data[2];
      info.width = data[3] << 8 | data[4];
    }
    // Compressed scan data follows this marker, so the walk ends here.
    if (marker == 0xDA) break;
    pos += 2 + length;
  }
  return info;
}

// libpng's simplified API converts any PNG to the requested RGB or RGBA. On failure it records a
// test failure and returns an empty image.
Image8 decode_png(const fs::path& path, int channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string name = path.string();
  if (!png_image_begin_read_from_file(&image, name.c_str())) {
    ADD_FAILURE() << "libpng could not read " << path;
    return {};
  }
  image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  Image8 out(static_cast<int>(image.width), static_cast<int>(image.height), channels);
  // A row stride of 0 means tightly packed rows.
  if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  return out;
}

bool png_has_chunk(const fs::path& path, const char* type) {
  const Bytes file = file_bytes(path);
  // Skips the 8-byte signature; each chunk holds a length, a type, its data and a CRC, hence 12 +
  // length.
  for (std::size_t pos = 8; pos + 12 <= file.size();) {
    const std::size_t length = (std::size_t{file[pos]} << 24) | (std::size_t{file[pos + 1]} << 16) |
                               (std::size_t{file[pos + 2]} << 8) | file[pos + 3];
    if (std::memcmp(file.data() + pos + 4, type, 4) == 0) return true;
    pos += 12 + length;
  }
  return false;
}

// 8-bit RGB TIFF written with libtiff directly.
void write_tiff8(const fs::path& path, const Image8& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // ASSERT_NE in a void function returns at once when the file cannot be opened.
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip holds every row, with libtiff's default compression.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
  for (int y = 0; y < image.height; ++y) TIFFWriteScanline(tif, const_cast<std::uint8_t*>(image.row(y)), y, 0);
  TIFFClose(tif);
}

void write_webp(const fs::path& path, const Image8& image) {
  std::uint8_t* out = nullptr;
  // Lossless encoding keeps the source's pixels exactly as given.
  const std::size_t size =
      WebPEncodeLosslessRGB(image.data.data(), image.width, image.height, static_cast<int>(image.row_size()), &out);
  ASSERT_GT(size, 0u);
  testing::write_file(path, std::string(reinterpret_cast<char*>(out), size));
  WebPFree(out);
}

struct IfdEntry {
  int type;
  std::uint32_t count;
  // The raw 4-byte value field, which holds either the value itself or an offset to it.
  std::uint32_t value;
};

// Reads only little-endian ("II") files. A tag that appears twice keeps its last entry, and
// entries past the file's end are skipped.
std::map<int, IfdEntry> tiff_ifd(const Bytes& file) {
  std::map<int, IfdEntry> entries;
  auto u16 = [&](std::size_t p) { return static_cast<std::uint32_t>(file[p] | (file[p + 1] << 8)); };
  auto u32 = [&](std::size_t p) { return u16(p) | (u16(p + 2) << 16); };
  if (file.size() < 8 || file[0] != 'I' || u16(2) != 42) return entries;
  const std::size_t ifd = u32(4);
  for (std::size_t i = 0, n = u16(ifd); i < n && ifd + 2 + 12 * (i + 1) <= file.size(); ++i) {
    const std::size_t p = ifd + 2 + 12 * i;
    entries[static_cast<int>(u16(p))] = {static_cast<int>(u16(p + 2)), u32(p + 4), u32(p + 8)};
  }
  return entries;
}

// ---------------------------------------------------------------- 16-bit sources

// An RGB (or RGBA) PNG of the image's sample width written with libpng
// directly, with an eXIf chunk when `exif` is given.
template <class T>
void write_png_directly(const fs::path& path, const Image<T>& image, const Bytes& exif = {}) {
  // The bit depth follows the sample type: 8 for uint8_t, 16 for uint16_t.
  constexpr int bytes = sizeof(T);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8 * bytes,
               image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
  png_write_info(png, info);
  Bytes row(image.row_size() * bytes);
  for (int y = 0; y < image.height; ++y) {
    // A 16-bit sample of 0x1234 is written as 0x12 then 0x34.
    for (std::size_t i = 0; i < image.row_size(); ++i)
      for (int b = 0; b < bytes; ++b)  // big-endian
        row[bytes * i + b] = static_cast<std::uint8_t>(image.row(y)[i] >> (8 * (bytes - 1 - b)));
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// An RGB (or RGBA, unassociated alpha) TIFF of the image's sample width
// written with libtiff directly.
template <class T>
void write_tiff_directly(const fs::path& path, const Image<T>& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<int>(8 * sizeof(T)));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Deflate with 8 rows per strip makes several compressed strips.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
  if (image.channels == 4) {
    // The fourth channel is declared as unassociated alpha, so colors are stored without being
    // multiplied by it.
    std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  for (int y = 0; y < image.height; ++y) TIFFWriteScanline(tif, const_cast<T*>(image.row(y)), y, 0);
  TIFFClose(tif);
}

struct Png16 {
  int bit_depth = 0;
  int color_type = -1;
  Image16 pixels;  // every channel the file holds
  Bytes icc;
  Bytes exif;
};

// Reads any PNG with libpng directly, samples widened to 16 bits only by what the file holds.
Png16 read_png16(const fs::path& path) {
  Png16 out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_read_info(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.color_type = png_get_color_type(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  // iCCP and eXIf are read from the chunks that png_read_info has already passed.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out.icc.assign(profile, profile + length);
  png_bytep exif = nullptr;
  png_uint_32 exif_length = 0;
  if (png_get_eXIf_1(png, info, &exif_length, &exif)) out.exif.assign(exif, exif + exif_length);
  const int channels = png_get_channels(png, info);
  const int width = static_cast<int>(png_get_image_width(png, info)),
            height = static_cast<int>(png_get_image_height(png, info));
  out.pixels = Image16(width, height, channels);
  Bytes row(png_get_rowbytes(png, info));
  for (int y = 0; y < height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (std::size_t i = 0; i < out.pixels.row_size(); ++i)
      out.pixels.row(y)[i] =
          out.bit_depth == 16 ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return out;
}

// The RGB channels, or the alpha channel, of a 4-channel image.
template <class T>
Image<T> split(const Image<T>& image, bool alpha) {
  Image<T> out(image.width, image.height, alpha ? 1 : 3);
  for (std::size_t i = 0; i < image.pixel_count(); ++i)
    for (int c = 0; c < out.channels; ++c) out.data[i * out.channels + c] = image.data[i * 4 + (alpha ? 3 : c)];
  return out;
}

TEST(PhotoExport, SixteenBitSourcesBecomeSixteenBitPngsWithinOneStepOfTheEightBitCorrection) {
  TempDir dir;
  struct Case {
    const char* name;
    int channels;
    bool tiff;
    Profile profile;
    Adjustments adjustments;
  };
  const Case cases[] = {
      {"table.png", 3, false, table_profile(), Adjustments{1.0}},
      {"lattice.png", 4, false, lattice_profile(), Adjustments{1.0}},
      {"recovery.tif", 3, true, table_profile(), Adjustments{0.8, 0.7, 0.3}},
      {"lattice.tif", 4, true, lattice_profile(), Adjustments{1.0, 0.0, -0.4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same picture at both depths: every 16-bit sample is 257 times its 8-bit twin.
    const Image8 eight = test_photo(37, 300, c.channels);
    Image16 sixteen(eight.width, eight.height, c.channels);
    for (std::size_t i = 0; i < eight.data.size(); ++i)
      sixteen.data[i] = static_cast<std::uint16_t>(eight.data[i] * 257);
    const fs::path source8 = dir / (std::string("8-") + c.name), source16 = dir / (std::string("16-") + c.name);
    const Bytes exif = exif_with_orientation(1);
    const Bytes exif_chunk(exif.begin() + 6, exif.end());  // an eXIf chunk holds no "Exif\0\0"
    if (c.tiff) {
      write_tiff_directly(source8, eight);
      write_tiff_directly(source16, sixteen);
    } else {
      write_png_directly(source8, eight, exif_chunk);
      write_png_directly(source16, sixteen, exif_chunk);
    }
    // A digest of the 16-bit source, taken before the save, to show save_photo leaves it
    // unchanged.
    const std::string before = testing::file_digest(source16);
    const fs::path out8 = dir / (std::string("out8-") + c.name + ".png"),
                   out16 = dir / (std::string("out16-") + c.name + ".png");
    save_photo(source8, out8, plan(c.profile, c.adjustments), CancelToken(), {});
    save_photo(source16, out16, plan(c.profile, c.adjustments), CancelToken(), {});

    const Png16 written = read_png16(out16);
    EXPECT_EQ(written.bit_depth, 16);
    EXPECT_EQ(written.color_type, c.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(written.icc, srgb_icc_profile());
    // Only the PNG sources were given EXIF. The chunk has no "Exif\0\0" header, so one is added
    // before parsing.
    if (!c.tiff) {
      Bytes block = {'E', 'x', 'i', 'f', 0, 0};
      block.insert(block.end(), written.exif.begin(), written.exif.end());
      EXPECT_EQ(exif_orientation(block), 1) << "the source's EXIF is carried";
    }
    const Png16 reference = read_png16(out8);
    ASSERT_EQ(reference.bit_depth, 8);
    ASSERT_EQ(written.pixels.width, reference.pixels.width);
    ASSERT_EQ(written.pixels.height, reference.pixels.height);
    int worst = 0;
    bool changed = false;
    for (std::size_t i = 0; i < written.pixels.data.size(); ++i) {
      const bool alpha = c.channels == 4 && i % 4 == 3;
      if (alpha) {
        ASSERT_EQ(written.pixels.data[i], sixteen.data[i]) << "alpha is the source's, unchanged, at " << i;
        continue;
      }
      // The 16-bit result is scaled back to 8 bits and rounded: 25700 / 257 gives 100, which is
      // compared with the 8-bit output.
      worst = std::max(worst, std::abs(static_cast<int>(std::lround(written.pixels.data[i] / 257.0)) -
                                       static_cast<int>(reference.pixels.data[i])));
      changed |= written.pixels.data[i] != sixteen.data[i];
    }
    EXPECT_LE(worst, 1);
    // Shows the correction changed something, so a copy of the source would fail.
    EXPECT_TRUE(changed);
    EXPECT_EQ(testing::file_digest(source16), before);
  }
  EXPECT_FALSE(has_temporary_folder(dir.path()));
}

TEST(PhotoExport, SixteenBitSamplesAreCorrectedByTheSixteenBitTableNotInEightBitSteps) {
  TempDir dir;
  // Neighbouring samples between two 8-bit steps.
  Image16 source(64, 40, 3);
  // i * 7 % 2000 parses as (i * 7) % 2000, giving 9000 to 10999. 8-bit steps there are 257 apart,
  // so an exact match shows no 8-bit rounding happened.
  for (std::size_t i = 0; i < source.data.size(); ++i) source.data[i] = static_cast<std::uint16_t>(9000 + i * 7 % 2000);
  write_tiff_directly(dir / "deep.tif", source);
  struct Case {
    const char* name;
    Profile profile;
    Adjustments adjustments;
  };
  for (const Case& c :
       {Case{"identity", table_profile(), Adjustments{0.0}}, Case{"table", table_profile(), Adjustments{1.0}},
        Case{"lattice", lattice_profile(), Adjustments{1.0}}}) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / (std::string(c.name) + ".png");
    save_photo(dir / "deep.tif", out, plan(c.profile, c.adjustments), CancelToken(), {});
    // Strength 0 gives back every sample; otherwise the table or lattice at 16 bits.
    EXPECT_EQ(read_png16(out).pixels,
              corrected(source, c.profile, c.adjustments.strength, c.adjustments.recovery, c.adjustments.contrast));
  }
}

// ---------------------------------------------------------------- photos

TEST(PhotoExport, RgbaPngKeepsItsAlphaAndCorrectsItsColors) {
  TempDir dir;
  const auto source = dir / "reef.png";
  // 300 rows make the lattice run over several bands.
  const Image8 original = test_photo(40, 300, 4);
  write_png(source, original);
  const std::string before = testing::file_digest(source);
  const auto destination = dir / "reef.corrected.png";
  const Profile profile = lattice_profile();

  save_photo(source, destination, plan(profile, Adjustments{1.0}), CancelToken(), {});

  const Image8 written = decode_png(destination, 4);
  // load_photo gives three channels here, hence the 3 * i indexing below.
  const Image8 expected_rgb = corrected(load_photo(source).photo, profile);
  ASSERT_EQ(written.width, 40);
  ASSERT_EQ(written.height, 300);
  bool changed = false;
  for (std::size_t i = 0; i < written.pixel_count(); ++i) {
    ASSERT_EQ(written.data[4 * i + 3], original.data[4 * i + 3]) << "alpha of pixel " << i;
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(written.data[4 * i + c], expected_rgb.data[3 * i + c]) << "pixel " << i << " channel " << c;
      changed |= written.data[4 * i + c] != original.data[4 * i + c];
    }
  }
  EXPECT_TRUE(changed);
  // The written PNG carries an ICC profile chunk.
  EXPECT_TRUE(png_has_chunk(destination, "iCCP"));
  EXPECT_EQ(testing::file_digest(source), before);
  EXPECT_FALSE(has_temporary_folder(dir.path()));
}

TEST(PhotoExport, WebpAndTiffSourcesBecomeCorrectedPngs) {
  TempDir dir;
  const Image8 original = test_photo(30, 20);
  const Profile profile = table_profile();
  struct Case {
    const char* name;
    void (*write)(const fs::path&, const Image8&);
  };
  // Both TIFF suffixes are accepted as sources.
  const Case cases[] = {{"reef.webp", write_webp}, {"reef.tif", write_tiff8}, {"reef.tiff", write_tiff8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir / c.name;
    c.write(source, original);
    const std::string before = testing::file_digest(source);
    const auto destination = dir / (std::string(c.name) + ".corrected.png");
    save_photo(source, destination, plan(profile, Adjustments{1.0}), CancelToken(), {});
    const Bytes file = file_bytes(destination);
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(std::memcmp(file.data(), "\x89PNG", 4), 0);
    // Exact equality: decoded PNG pixels must match the correction of the loaded source.
    EXPECT_EQ(decode_png(destination, 3), corrected(load_photo(source).photo, profile));
    EXPECT_TRUE(png_has_chunk(destination, "iCCP"));
    EXPECT_EQ(testing::file_digest(source), before);
  }
  EXPECT_FALSE(has_temporary_folder(dir.path()));
}

TEST(PhotoExport, JpegCarriesExifWithOrientationOneAndTheSrgbProfile) {
  TempDir dir;
  const auto source = dir / "IMG_0042.JPG";
  write_jpeg(source, test_photo(40, 24), exif_with_orientation(6));
  const std::string before = testing::file_digest(source);
  const auto destination = dir / "IMG_0042.corrected.jpg";

  save_photo(source, destination, plan(table_profile(), Adjustments{0.8, 0.0, 0.3}), CancelToken(), {});

  const JpegInfo info = read_jpeg_info(destination);
  // An orientation of 6 on a 40 x 24 source yields a 24 x 40 image.
  EXPECT_EQ(info.width, 24);  // stored upright
  EXPECT_EQ(info.height, 40);
  ASSERT_EQ(info.app1.size(), 1u);
  EXPECT_EQ(exif_orientation(info.app1[0]), 1);
  // The written APP1 is exactly the EXIF that load_photo reports for the source, and its
  // orientation is 1, so the rotation is in the pixels, not a flag.
  EXPECT_EQ(info.app1[0], *load_photo(source).metadata.exif);
  EXPECT_EQ(info.icc, srgb_icc_profile());
  EXPECT_EQ(testing::file_digest(source), before);
}

TEST(PhotoExport, AnyOtherDestinationSuffixThanLowerCaseJpgGetsAPng) {
  TempDir dir;
  const auto source = dir / "a.jpg";
  write_jpeg(source, test_photo(16, 16));
  // The suffix test is case-sensitive: ".JPG" gets PNG bytes despite its name.
  save_photo(source, dir / "a.corrected.JPG", plan(table_profile(), Adjustments{1.0}), CancelToken(), {});
  EXPECT_EQ(std::memcmp(file_bytes(dir / "a.corrected.JPG").data(), "\x89PNG", 4), 0);
}

TEST(PhotoExport, ExistingDestinationIsRefusedAndUntouched) {
  TempDir dir;
  const auto source = dir / "a.jpg";
  write_jpeg(source, test_photo(16, 16));
  const auto destination = dir / "a.corrected.jpg";
  testing::write_file(destination, "earlier file");
  try {
    save_photo(source, destination, plan(table_profile(), Adjustments{1.0}), CancelToken(), {});
    ADD_FAILURE() << "an existing destination was accepted";
  } catch (const FileExistsError& e) {
    // The message names only the destination's file name.
    EXPECT_STREQ(e.what(), "Output already exists: a.corrected.jpg");
  }
  EXPECT_EQ(testing::read_file(destination), "earlier file");
  EXPECT_FALSE(has_temporary_folder(dir.path()));
}

// ---------------------------------------------------------------- progress and cancellation

TEST(PhotoExport, ProgressFollowsTheBands) {
  struct Case {
    const char* name;
    int height;
    Profile profile;
    std::vector<double> bands;
  };
  std::vector<double> lattice_bands;
  // Nine full bands of 32 rows cover 288 of the 300 rows. Band k reports 32k / 300 of the 0.9
  // given to correction, so k = 1 gives 0.096, and the last, partial band reports 0.9.
  for (int k = 1; k <= 9; ++k) lattice_bands.push_back(32.0 * k / 300 * 0.9);
  lattice_bands.push_back(0.9);
  const Case cases[] = {
      {"table, 300 rows: 256/300 x 0.9, then capped", 300, table_profile(), {0.768, 0.9}},
      {"lattice, 300 rows: bands of 32", 300, lattice_profile(), lattice_bands},
      {"shorter than one band", 100, table_profile(), {0.9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto source = dir / "a.png";
    write_png(source, test_photo(8, c.height));
    Recorder recorder;
    save_photo(source, dir / "out.png", plan(c.profile, Adjustments{1.0}), CancelToken(), recorder.callback());
    // After the bands comes exactly one more event, "Photo saved" at 1.0.
    ASSERT_EQ(recorder.events.size(), c.bands.size() + 1);
    for (std::size_t i = 0; i < c.bands.size(); ++i) {
      EXPECT_NEAR(recorder.events[i].first, c.bands[i], 1e-12) << i;
      EXPECT_EQ(recorder.events[i].second, "Correcting photo");
    }
    EXPECT_EQ(recorder.events.back(), std::make_pair(1.0, std::string("Photo saved")));
  }
}

TEST(PhotoExport, CancellingDuringTheBandsLeavesNothingBehind) {
  TempDir dir;
  const auto source = dir / "a.png";
  // 600 rows give the table path more than one band, so a second band would be reported if
  // cancellation were ignored.
  write_png(source, test_photo(8, 600));
  const std::string before = testing::file_digest(source);
  for (const char* name : {"out.png", "out.jpg"}) {
    for (const Profile& profile : {table_profile(), lattice_profile()}) {
      SCOPED_TRACE(name);
      CancelToken cancel;
      int bands = 0;
      const Progress progress = [&](double, const std::string& message) {
        // Cancels during the first band's report. Any later band would raise the count past 1.
        if (message == "Correcting photo" && ++bands == 1) cancel.set();
      };
      EXPECT_THROW(save_photo(source, dir / name, plan(profile, Adjustments{1.0}), cancel, progress), Cancelled);
      EXPECT_EQ(bands, 1) << "a band was corrected after the cancellation";
      EXPECT_FALSE(fs::exists(dir / name));
      EXPECT_FALSE(has_temporary_folder(dir.path()));
    }
  }
  EXPECT_EQ(testing::file_digest(source), before);
}

TEST(PhotoExport, ASetTokenStopsBeforeReadingAnything) {
  TempDir dir;
  CancelToken cancel;
  cancel.set();
  Recorder recorder;
  // The source does not exist, so a read would fail with some other error. Cancelled and an empty
  // record show that nothing was read.
  EXPECT_THROW(save_photo(dir / "missing.jpg", dir / "out.jpg", plan(table_profile(), Adjustments{1.0}), cancel,
                          recorder.callback()),
               Cancelled);
  EXPECT_TRUE(recorder.events.empty());
}

TEST(PhotoExport, FailuresLeaveNoTemporaryFolder) {
  TempDir dir;
  const auto source = dir / "a.png";
  write_png(source, test_photo(8, 8, 4));
  // JPEG cannot hold the source's alpha channel: the writer's refusal passes through.
  EXPECT_THROW(save_photo(source, dir / "out.jpg", plan(table_profile(), Adjustments{1.0}), CancelToken(), {}),
               ValueError);
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
  EXPECT_FALSE(has_temporary_folder(dir.path()));
  // A destination folder that does not exist.
  try {
    save_photo(source, dir / "gone" / "out.png", plan(table_profile(), Adjustments{1.0}), CancelToken(), {});
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::runtime_error& e) {
    // Only the start of the message is checked, since the folder's path follows it.
    EXPECT_EQ(std::string(e.what()).rfind("Could not create a temporary folder in ", 0), 0u) << e.what();
  }
}

// ---------------------------------------------------------------- RAW

TEST(RawExport, BecomesA16BitTiffWithProfileSoftwareAndOrientationOne) {
  // Orientations 1 and 6 must both come out as an upright image that reports orientation 1.
  for (int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    TempDir dir;
    const auto source = dir / "dive.dng";
    create_sample_dng(source, orientation);
    const std::string before = testing::file_digest(source);
    const auto destination = dir / "dive.corrected.tif";
    Recorder recorder;
    save_photo(source, destination, plan(table_profile(), Adjustments{1.0}), CancelToken(), recorder.callback());

    const Bytes file = file_bytes(destination);
    const auto ifd = tiff_ifd(file);
    // A missing tag yields all ones, which no expected value equals.
    const auto value = [&](int tag) { return ifd.count(tag) ? ifd.at(tag).value : 0xFFFFFFFFu; };
    ASSERT_TRUE(ifd.count(258));
    EXPECT_EQ(ifd.at(258).count, 3u);  // three SHORTs, stored out of line
    // Each of the three SHORTs at the stored offset is read little-endian and must be 16.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(file[value(258) + 2 * c] | file[value(258) + 2 * c + 1] << 8, 16);
    EXPECT_EQ(value(277), 3u);
    EXPECT_EQ(value(262), 2u);
    EXPECT_EQ(value(259), 8u);
    ASSERT_TRUE(ifd.count(274));
    EXPECT_EQ(ifd.at(274).type, 3);
    EXPECT_EQ(ifd.at(274).value, 1u);
    ASSERT_TRUE(ifd.count(305));
    // The string's count includes its terminating NUL, hence the - 1.
    EXPECT_EQ(std::string(file.begin() + value(305), file.begin() + value(305) + ifd.at(305).count - 1),
              std::string("Fathomly ") + APP_VERSION);
    ASSERT_TRUE(ifd.count(34675));
    EXPECT_GT(ifd.at(34675).count, 0u);
    EXPECT_FALSE(ifd.count(270));

    // The developed image, corrected, written by the plain serial writer: the
    // same strips, so the rows were corrected in place and streamed in order
    // (the camera's metadata joins them in the copy).
    const Image16 developed = load_raw(source, CancelToken());
    EXPECT_EQ(value(256), static_cast<std::uint32_t>(developed.width));
    EXPECT_EQ(value(257), static_cast<std::uint32_t>(developed.height));
    write_tiff16_serial(dir / "reference.tif", corrected(developed, table_profile()), srgb_icc_profile());
    const Bytes strips = raw_strips(destination);
    EXPECT_FALSE(strips.empty());
    EXPECT_TRUE(strips == raw_strips(dir / "reference.tif"));
    EXPECT_EQ(testing::file_digest(source), before);
    EXPECT_FALSE(has_temporary_folder(dir.path()));

    // Development fills 0 to 0.3, the bands 0.3 to 0.9, then the TIFF.
    ASSERT_GE(recorder.events.size(), 4u);
    const auto saving = std::find_if(recorder.events.begin(), recorder.events.end(),
                                     [](const auto& e) { return e.second == "Saving 16-bit TIFF"; });
    ASSERT_NE(saving, recorder.events.end());
    // Saving starts exactly where the bands end.
    EXPECT_EQ(saving->first, 0.9);
    for (auto it = recorder.events.begin(); it != saving; ++it) {
      if (it->second == "Correcting photo") {
        EXPECT_GT(it->first, 0.3);
        EXPECT_LE(it->first, 0.9);
      } else {
        // Events before saving that are not bands belong to development, up to 0.3.
        EXPECT_LE(it->first, 0.3) << it->second;
      }
    }
    EXPECT_EQ(recorder.events.back(), std::make_pair(1.0, std::string("Photo saved")));
  }
}

TEST(RawExport, TheLatticeIsAppliedToTheSixteenBitSamples) {
  TempDir dir;
  const auto source = dir / "dive.dng";
  create_sample_dng(source);
  const auto destination = dir / "dive.corrected.tif";
  // Recovery and contrast both reach the lattice applied to the developed 16-bit samples.
  save_photo(source, destination, plan(lattice_profile(), Adjustments{1.0, 0.5, -0.2}), CancelToken(), {});
  write_tiff16_serial(dir / "reference.tif",
                      corrected(load_raw(source, CancelToken()), lattice_profile(), 1.0, 0.5, -0.2),
                      srgb_icc_profile());
  const Bytes strips = raw_strips(destination);
  EXPECT_FALSE(strips.empty());
  EXPECT_TRUE(strips == raw_strips(dir / "reference.tif"));
}

TEST(RawExport, CancellingDuringTheBandsRemovesThePartialTiff) {
  TempDir dir;
  const auto source = dir / "dive.dng";
  create_sample_dng(source);
  CancelToken cancel;
  const Progress progress = [&](double, const std::string& message) {
    // Every band report sets the token, so cancellation comes at the first band.
    if (message == "Correcting photo") cancel.set();
  };
  EXPECT_THROW(save_photo(source, dir / "out.tif", plan(lattice_profile(), Adjustments{1.0}), cancel, progress),
               Cancelled);
  // The partly written TIFF is removed, along with its temporary folder.
  EXPECT_FALSE(fs::exists(dir / "out.tif"));
  EXPECT_FALSE(has_temporary_folder(dir.path()));
}

}  // namespace
}  // namespace fathomly
