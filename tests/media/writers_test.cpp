/*
 * Tests the JPEG, PNG and 16-bit TIFF writers and the built-in sample photo by writing files into
 * a temporary folder and reading them back through independent parsers and libjpeg, libpng,
 * libtiff and zlib. Small readers split a JPEG into marker segments, a PNG into chunks and a
 * little-endian TIFF into its first IFD, so tests can check headers, metadata placement and
 * compression settings byte for byte, not just decoded pixels. Synthetic images come from
 * test_photo (8-bit gradients) and test_raw (16-bit ramps with noise). Streaming and parallel
 * writers are checked against the one-shot or serial file. Failure paths check that no file is
 * left or replaced.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "branding/branding.h"
#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "media/tiff_writer.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

// Copies each char of the string into a byte vector, so a file read as text can be indexed as
// unsigned bytes.
Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes file_bytes(const std::filesystem::path& path) { return to_bytes(testing::read_file(path)); }

using fixtures::decode_png;
using fixtures::srgb_profile;

// A little-endian EXIF block as our photo loader hands it over: "Exif\0\0", a
// TIFF header and one IFD with Orientation = 1.
Bytes exif_block() {
  return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD at 8
          1,    0,                                                  // one entry
          0x12, 0x01, 3,   0,   1, 0, 0,   0,   1,  0, 0, 0,        // 274 SHORT 1 = 1
          0,    0,    0,   0};                                      // no next IFD
}

// Smooth colors with some texture, different in every channel.
Image8 test_photo(int width, int height, int channels = 3) {
  // Each channel gets its own ramp. For width 64, red at x = 63 is 20 + 63*200/64 = 216; since x <
  // width, red stays below 220 and every value fits in 8 bits.
  Image8 image(width, height, channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.at(y, x, 0) = static_cast<std::uint8_t>(20 + x * 200 / width);
      image.at(y, x, 1) = static_cast<std::uint8_t>(60 + y * 150 / height);
      image.at(y, x, 2) = static_cast<std::uint8_t>(40 + (x + y) * 120 / (width + height));
      // The alpha pattern wraps at 256, so a 37 by 23 image hits many distinct alpha values, zero
      // included.
      if (channels == 4) image.at(y, x, 3) = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    }
  return image;
}

Image16 test_raw(int width, int height) {
  Image16 image(width, height);
  // A fixed seed makes every call give the same image, so files written in separate tests compare
  // byte for byte.
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        // A linear congruential step. Its top four bits (noise >> 28) add 0 to 15 levels of
        // texture to the ramp, which is wrapped modulo 65536 by the cast once x*40 grows large.
        noise = noise * 1664525u + 1013904223u;
        image.at(y, x, c) = static_cast<std::uint16_t>(x * 40 + y * 90 + c * 3000 + (noise >> 28));
      }
  return image;
}

// ---------------------------------------------------------------- JPEG reading

struct Segment {
  int marker;
  Bytes data;
};

// Marker segments from SOI up to the start of scan.
std::vector<Segment> jpeg_segments(const Bytes& file) {
  std::vector<Segment> segments;
  // Anything not starting with the SOI marker FF D8 gives an empty list instead of being parsed.
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return segments;
  std::size_t pos = 2;
  // Stops at the first byte that is not 0xFF or when fewer than four bytes remain for a marker and
  // its length.
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    const int marker = file[pos + 1];
    // The big-endian length counts its own two bytes, so the stored data is length - 2 bytes
    // starting after the length field.
    const std::size_t length = (std::size_t{file[pos + 2]} << 8) | file[pos + 3];
    // A length below 2 or one running past the file end ends the parse, keeping every slice within
    // the buffer.
    if (length < 2 || pos + 2 + length > file.size()) break;
    segments.push_back({marker, Bytes(file.begin() + pos + 4, file.begin() + pos + 2 + length)});
    // After SOS (0xDA) comes entropy-coded data with no segment framing, so the walk ends there,
    // with the scan header included.
    if (marker == 0xDA) break;
    pos += 2 + length;
  }
  return segments;
}

struct DecodedJpeg {
  Image8 image;
  // Index 0 is the luminance table and index 1 the first chrominance table. A slot with no table
  // in the file reads as all zeros.
  int quant[2][64] = {};  // natural order
  int sampling[3][2] = {};
  // Starts as true and is overwritten from the header, so a baseline check only passes once a
  // header has actually been read.
  bool progressive = true;
};

// Wraps libjpeg's error manager with a jump buffer. It relies on pub being the first member so
// that cinfo->err can be cast back to the whole struct.
struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which would end the process, with a jump back to the
// setjmp in decode_jpeg_into.
void jpeg_test_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

bool decode_jpeg_into(const Bytes& file, DecodedJpeg& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_test_error;
  // setjmp returns nonzero only when jpeg_test_error jumps back. The decoder is then destroyed and
  // the decode reported as failed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  // Reading the header first makes the quantization tables and sampling factors available before
  // decompression starts.
  jpeg_read_header(&cinfo, TRUE);
  out.progressive = cinfo.progressive_mode;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 64; ++i) out.quant[t][i] = cinfo.quant_tbl_ptrs[t] ? cinfo.quant_tbl_ptrs[t]->quantval[i] : 0;
  for (int c = 0; c < 3 && c < cinfo.num_components; ++c) {
    out.sampling[c][0] = cinfo.comp_info[c].h_samp_factor;
    out.sampling[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  // Requests RGB output so the decoded buffer has three channels, like the Image8 it is compared
  // with.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.image = Image8(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.image.row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

DecodedJpeg decode_jpeg(const std::filesystem::path& path) {
  DecodedJpeg out;
  // A failed decode is recorded as a test failure but still returns the default-filled result, so
  // callers keep running.
  if (!decode_jpeg_into(file_bytes(path), out)) ADD_FAILURE() << "libjpeg could not decode " << path;
  return out;
}

// ---------------------------------------------------------------- PNG reading

struct PngChunk {
  std::string type;
  Bytes data;
};

std::vector<PngChunk> png_chunks(const Bytes& file) {
  std::vector<PngChunk> chunks;
  // Skips the fixed 8-byte PNG signature without checking it.
  std::size_t pos = 8;
  while (pos + 12 <= file.size()) {
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, which
    // gives the 12 bytes of overhead on top of length. The CRC is not checked.
    const std::size_t length = (std::size_t{file[pos]} << 24) | (std::size_t{file[pos + 1]} << 16) |
                               (std::size_t{file[pos + 2]} << 8) | file[pos + 3];
    // A chunk that claims more data than the file holds ends the list.
    if (pos + 12 + length > file.size()) break;
    chunks.push_back({std::string(file.begin() + pos + 4, file.begin() + pos + 8),
                      Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + length)});
    pos += 12 + length;
  }
  return chunks;
}

// Returns the first chunk of that type, or nullptr when there is none. The pointer is valid only
// while the chunks vector lives.
const PngChunk* find_chunk(const std::vector<PngChunk>& chunks, const std::string& type) {
  for (const auto& chunk : chunks)
    if (chunk.type == type) return &chunk;
  return nullptr;
}

Bytes inflate_all(const Bytes& compressed) {
  // Output is capped at 1 MiB. uncompress then fails for anything larger, and the result is an
  // empty vector, which compares unequal to any real profile.
  Bytes out(1 << 20);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK) return {};
  out.resize(size);
  return out;
}

// zlib's FLEVEL field (bits 6-7 of the stream's second byte): 1 for levels 2-5, 2 for level 6.
int zlib_flevel(const std::uint8_t* stream) { return stream[1] >> 6; }

// ---------------------------------------------------------------- TIFF reading

struct IfdEntry {
  int type;
  std::uint32_t count;
  std::uint32_t value;  // or offset
};

// The first IFD of a little-endian classic TIFF, by tag.
std::map<int, IfdEntry> tiff_ifd(const Bytes& file) {
  std::map<int, IfdEntry> entries;
  // Little-endian reads with no bounds check. Callers check sizes before reading an offset.
  auto u16 = [&](std::size_t p) { return static_cast<std::uint32_t>(file[p] | (file[p + 1] << 8)); };
  auto u32 = [&](std::size_t p) { return u16(p) | (u16(p + 2) << 16); };
  if (file.size() < 8 || file[0] != 'I' || file[1] != 'I' || u16(2) != 42) return entries;
  // Offset 4 of the header holds the first IFD's offset.
  const std::size_t ifd = u32(4);
  if (ifd + 2 > file.size()) return entries;
  const std::size_t count = u16(ifd);
  // Reads at most the entry count given in the IFD, and stops early when a full 12-byte entry
  // would run past the file end.
  for (std::size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= file.size(); ++i) {
    const std::size_t p = ifd + 2 + 12 * i;
    // Each entry is tag, type, count and a 4-byte field. A value of up to four bytes sits in that
    // field, left-aligned. A longer one is an offset into the file. If a tag repeats, the later
    // entry wins.
    entries[static_cast<int>(u16(p))] = {static_cast<int>(u16(p + 2)), u32(p + 4), u32(p + 8)};
  }
  return entries;
}

Image16 decode_tiff16(const std::filesystem::path& path) {
  // Unlike the other readers, this one goes through libtiff from the path, so it also checks that
  // the file is valid for a standard reader.
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    ADD_FAILURE() << "libtiff could not open " << path;
    return {};
  }
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(samples, 3);
  Image16 out(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y)
    if (TIFFReadScanline(tif, out.row(static_cast<int>(y)), y, 0) < 0) ADD_FAILURE() << "row " << y;
  TIFFClose(tif);
  return out;
}

Bytes tiff_icc(const std::filesystem::path& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return {};
  std::uint32_t size = 0;
  void* data = nullptr;
  Bytes out;
  // TIFFGetField returns a pointer into libtiff's own storage, so the bytes are copied before
  // TIFFClose. No profile tag gives an empty vector.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data))
    out.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  TIFFClose(tif);
  return out;
}

// ---------------------------------------------------------------- JPEG

// Tables K.1 and K.2 of the JPEG standard, natural order.
constexpr int LUMINANCE[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Only the top-left 4 by 4 corner of the chrominance table differs from 99, so the rest of the
// table is left out.
constexpr int CHROMINANCE_TOP[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};

TEST(JpegWriting, WritesBaselineQuality95WithoutChromaSubsampling) {
  TempDir dir;
  const auto path = dir / "out.jpg";
  const Image8 photo = test_photo(64, 40);
  write_jpeg(path, photo);
  const auto segments = jpeg_segments(file_bytes(path));
  EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xC0; }))
      << "no baseline frame header (SOF0)";
  const auto decoded = decode_jpeg(path);
  EXPECT_FALSE(decoded.progressive);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(decoded.sampling[c][0], 1) << "component " << c;
    EXPECT_EQ(decoded.sampling[c][1], 1) << "component " << c;
  }
  // Quality 95 scales the standard tables by 10 %: (q * 10 + 50) / 100, at least 1.
  for (int i = 0; i < 64; ++i) {
    // Worked values: the first luminance entry 16 gives (160 + 50) / 100 = 2, and 11 gives 160 /
    // 100 = 1.
    EXPECT_EQ(decoded.quant[0][i], std::max(1, (LUMINANCE[i] * 10 + 50) / 100)) << "luminance " << i;
    // Fills in the 99s outside the corner. 17 gives 220 / 100 = 2, and 99 gives 1040 / 100 = 10.
    const int chroma = (i / 8 < 4 && i % 8 < 4) ? CHROMINANCE_TOP[i / 8][i % 8] : 99;
    EXPECT_EQ(decoded.quant[1][i], std::max(1, (chroma * 10 + 50) / 100)) << "chrominance " << i;
  }
  // At this quality an 8-bit image comes back within a few levels.
  ASSERT_EQ(decoded.image.width, 64);
  ASSERT_EQ(decoded.image.height, 40);
  int worst = 0;
  // Image8 stores interleaved bytes in the same order the decoder fills them, so index i matches
  // the same channel of the same pixel in both images.
  for (std::size_t i = 0; i < photo.data.size(); ++i)
    worst = std::max(worst, std::abs(int{photo.data[i]} - int{decoded.image.data[i]}));
  EXPECT_LE(worst, 6);
}

TEST(JpegWriting, CarriesTheExifBlockAndTheProfileInTheirSegments) {
  TempDir dir;
  const Bytes exif = exif_block();
  const Bytes profile = srgb_profile();
  // A profile too large for one segment is split across several, numbered from 1.
  Bytes large(150000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
  // Drops the six-byte "Exif\0\0" prefix. The writer is expected to add it back, since the segment
  // must equal the full block either way.
  const Bytes tiff_part(exif.begin() + 6, exif.end());
  struct Case {
    const char* name;
    Bytes exif_given;
    const Bytes* icc;
    std::size_t icc_segments;
  };
  const Case cases[] = {{"with Exif header", exif, &profile, 1},
                        {"bare TIFF structure", tiff_part, &profile, 1},
                        {"large profile", exif, &large, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.name) + ".jpg");
    write_jpeg(path, test_photo(16, 16), c.exif_given, *c.icc);
    const auto segments = jpeg_segments(file_bytes(path));
    std::vector<Bytes> app1;
    std::vector<Segment> icc;
    for (const auto& s : segments) {
      if (s.marker == 0xE1) app1.push_back(s.data);
      // An ICC segment starts with the 12-byte "ICC_PROFILE\0" tag, then a 1-based sequence number
      // and the total segment count, 14 bytes in all.
      if (s.marker == 0xE2 && s.data.size() > 14 && std::memcmp(s.data.data(), "ICC_PROFILE\0", 12) == 0)
        icc.push_back(s);
    }
    ASSERT_EQ(app1.size(), 1u);
    EXPECT_EQ(app1[0], exif);
    ASSERT_EQ(icc.size(), c.icc_segments);
    Bytes joined;
    for (std::size_t i = 0; i < icc.size(); ++i) {
      // Sequence numbers must follow file order, starting at 1.
      EXPECT_EQ(icc[i].data[12], i + 1);
      EXPECT_EQ(icc[i].data[13], icc.size());
      // 65519 is the largest 16-bit segment length, 65535, less 2 length bytes and the 14-byte
      // header. That is why 150000 bytes need three segments (2 * 65519 = 131038).
      EXPECT_LE(icc[i].data.size() - 14, 65519u);
      joined.insert(joined.end(), icc[i].data.begin() + 14, icc[i].data.end());
    }
    // The payloads joined in order must rebuild the exact profile.
    EXPECT_EQ(joined, *c.icc);
  }
}

TEST(JpegWriting, WithoutMetadataWritesNeitherSegment) {
  TempDir dir;
  write_jpeg(dir / "plain.jpg", test_photo(8, 8));
  for (const auto& s : jpeg_segments(file_bytes(dir / "plain.jpg"))) {
    EXPECT_NE(s.marker, 0xE1);
    EXPECT_NE(s.marker, 0xE2);
  }
}

TEST(JpegWriting, RefusesWhatItCannotHoldAndLeavesNoFile) {
  TempDir dir;
  const auto path = dir / "out.jpg";
  try {
    write_jpeg(path, test_photo(8, 8, 4));
    ADD_FAILURE() << "an RGBA image was written as JPEG";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "A JPEG file cannot hold an alpha channel.");
  }
  // A 70000-byte EXIF block cannot fit one APP1 segment and has no split form, so it is refused,
  // as is an empty image.
  EXPECT_THROW(write_jpeg(path, test_photo(8, 8), Bytes(70000, 1)), ValueError);
  EXPECT_THROW(write_jpeg(path, Image8()), ValueError);
  // None of the refused calls may leave even a partial file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(JpegWriting, StreamedRowsGiveTheSameFileAsTheWholeImage) {
  TempDir dir;
  const Image8 photo = test_photo(48, 70);
  const Bytes exif = exif_block();
  const Bytes profile = srgb_profile();
  write_jpeg(dir / "whole.jpg", photo, exif, profile);
  Image8 streamed(photo.width, photo.height);
  {
    JpegWriter writer(dir / "streamed.jpg", streamed, exif, profile);
    for (int y = 0; y < photo.height; y += 13) {
      const int end = std::min(photo.height, y + 13);
      // Copies only rows y to end - 1. The rows below stay zero until later bands, so the writer
      // must not read beyond what it was told was ready.
      std::copy(photo.row(y), photo.row(0) + static_cast<std::size_t>(end) * photo.row_size(), streamed.row(y));
      // Announces that rows 0 to end - 1 are filled. The bands end at 13, 26, 39, 52, 65 and
      // finally 70.
      writer.rows_ready(end);
    }
    // The file has to be complete after finish. The test then requires it to match the whole-image
    // write byte for byte.
    writer.finish();
  }
  EXPECT_TRUE(file_bytes(dir / "streamed.jpg") == file_bytes(dir / "whole.jpg"));
}

TEST(JpegWriting, AnUnfinishedStreamLeavesNoFile) {
  TempDir dir;
  const Image8 photo = test_photo(48, 70);
  // 20 stops mid-image and 70 hands over every row. Both are destroyed without finish, and neither
  // may leave a file.
  for (int rows : {20, 70}) {
    {
      JpegWriter writer(dir / "out.jpg", photo);
      writer.rows_ready(rows);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg")) << rows;
  }
  testing::write_file(dir / "taken.jpg", "keep me");
  // The constructor already refuses a taken path, before any rows arrive, and the old contents
  // must survive.
  EXPECT_THROW(JpegWriter(dir / "taken.jpg", photo), std::runtime_error);
  EXPECT_EQ(testing::read_file(dir / "taken.jpg"), "keep me");
}

// ---------------------------------------------------------------- PNG

TEST(PngWriting, RgbaKeepsEveryAlphaValueAndTheMetadata) {
  TempDir dir;
  const auto path = dir / "out.png";
  const Image8 photo = test_photo(37, 23, 4);
  const Bytes exif = exif_block();
  const Bytes profile = srgb_profile();
  write_png(path, photo, exif, profile);

  // RGBA is lossless here, so decoding through the fixtures must return every pixel unchanged.
  EXPECT_EQ(decode_png(path, 4), photo);
  const auto chunks = png_chunks(file_bytes(path));
  const auto* header = find_chunk(chunks, "IHDR");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->data[8], 8);  // bit depth
  EXPECT_EQ(header->data[9], PNG_COLOR_TYPE_RGB_ALPHA);
  // eXIf holds the TIFF structure without the "Exif\0\0" of a JPEG segment.
  const auto* exif_chunk = find_chunk(chunks, "eXIf");
  ASSERT_NE(exif_chunk, nullptr);
  EXPECT_EQ(exif_chunk->data, Bytes(exif.begin() + 6, exif.end()));
  const auto* icc = find_chunk(chunks, "iCCP");
  ASSERT_NE(icc, nullptr);
  // iCCP data is a null-terminated profile name, one compression-method byte, then the zlib
  // stream. That is why inflating starts two bytes past the name end.
  const auto name_end = std::find(icc->data.begin(), icc->data.end(), 0);
  ASSERT_NE(name_end, icc->data.end());
  EXPECT_EQ(std::string(icc->data.begin(), name_end), "ICC Profile");
  EXPECT_EQ(inflate_all(Bytes(name_end + 2, icc->data.end())), profile);
  // zlib level 4 is a "fast" level in the stream header.
  const auto* data = find_chunk(chunks, "IDAT");
  ASSERT_NE(data, nullptr);
  // IDAT data begins with the zlib header, so its FLEVEL shows the compression level that was
  // used.
  EXPECT_EQ(zlib_flevel(data->data.data()), 1);
}

TEST(PngWriting, AnAlphaPlaneBesideRgbIsInterleavedIntoRgba) {
  TempDir dir;
  const Image8 rgba = test_photo(29, 17, 4);
  Image8 rgb(29, 17, 3), alpha(29, 17, 1);
  for (std::size_t i = 0; i < rgba.pixel_count(); ++i) {
    for (int c = 0; c < 3; ++c) rgb.data[3 * i + c] = rgba.data[4 * i + c];
    alpha.data[i] = rgba.data[4 * i + 3];
  }
  // The alpha plane overload should give the same file as writing the interleaved RGBA image
  // directly.
  write_png(dir / "planes.png", rgb, alpha);
  write_png(dir / "rgba.png", rgba);
  EXPECT_EQ(decode_png(dir / "planes.png", 4), rgba);
  EXPECT_TRUE(file_bytes(dir / "planes.png") == file_bytes(dir / "rgba.png"));
  // An alpha plane one column narrower than the colour image is refused before any file is
  // created.
  EXPECT_THROW(write_png(dir / "bad.png", rgb, Image8(28, 17, 1)), ValueError);
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.png"));
}

TEST(PngWriting, RgbWithoutMetadataHasNoMetadataChunks) {
  TempDir dir;
  const auto path = dir / "out.png";
  const Image8 photo = test_photo(20, 10);
  write_png(path, photo);
  EXPECT_EQ(decode_png(path, 3), photo);
  const auto chunks = png_chunks(file_bytes(path));
  EXPECT_EQ(find_chunk(chunks, "IHDR")->data[9], PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(find_chunk(chunks, "eXIf"), nullptr);
  EXPECT_EQ(find_chunk(chunks, "iCCP"), nullptr);
}

// ---------------------------------------------------------------- TIFF

TEST(TiffWriting, HasTheTagsOfTheCorrectedRawPhoto) {
  TempDir dir;
  const auto path = dir / "out.tif";
  const Image16 image = test_raw(50, 30);
  const Bytes profile = srgb_profile();
  write_tiff16(path, image, profile);

  const Bytes file = file_bytes(path);
  const auto ifd = tiff_ifd(file);
  // A missing tag reads as 0xFFFFFFFF, so every equality check below fails clearly instead of
  // reading a zero.
  const auto value = [&](int tag) { return ifd.count(tag) ? ifd.at(tag).value : 0xFFFFFFFFu; };
  EXPECT_EQ(value(256), 50u);
  EXPECT_EQ(value(257), 30u);
  EXPECT_EQ(value(262), 2u);  // RGB
  EXPECT_EQ(value(259), 8u);  // Adobe Deflate
  EXPECT_EQ(value(277), 3u);
  EXPECT_EQ(value(284), 1u);  // interleaved
  ASSERT_TRUE(ifd.count(274));
  EXPECT_EQ(ifd.at(274).type, 3);  // SHORT
  EXPECT_EQ(ifd.at(274).count, 1u);
  EXPECT_EQ(ifd.at(274).value, 1u);
  EXPECT_FALSE(ifd.count(270)) << "ImageDescription written";
  // Tag 317 is Predictor. It may be absent or 1, meaning no prediction. The strip test below
  // depends on that, since it compresses raw samples.
  EXPECT_TRUE(!ifd.count(317) || ifd.at(317).value == 1) << "a predictor is used";
  ASSERT_TRUE(ifd.count(305));
  const auto& software = ifd.at(305);
  // ASCII counts include the trailing NUL, and more than four bytes means the value field holds an
  // offset. Both facts are used in reading the string below.
  ASSERT_GT(software.count, 4u);
  // The Software tag must hold the fixed name prefix followed by APP_VERSION.
  EXPECT_EQ(std::string(file.begin() + software.value, file.begin() + software.value + software.count - 1),
            std::string("Fathomly ") + APP_VERSION);
  // Tag 34675 is the ICC profile tag. The profile bytes are then compared through libtiff.
  ASSERT_TRUE(ifd.count(34675));
  EXPECT_EQ(tiff_icc(path), profile);
  EXPECT_EQ(decode_tiff16(path), image);
}

TEST(TiffWriting, StripsAreZlibLevel4StreamsOfTheSamples) {
  TempDir dir;
  const auto path = dir / "out.tif";
  // 3000 pixels * 3 samples * 2 bytes give 18000 bytes a row.
  const Image16 image = test_raw(3000, 40);  // 18000 bytes a row: several strips
  write_tiff16(path, image, {});
  const Bytes file = file_bytes(path);
  const auto ifd = tiff_ifd(file);
  const std::uint32_t rows = ifd.at(278).value;
  ASSERT_LT(rows, 40u);
  // More than one strip makes the StripOffsets (273) and StripByteCounts (279) arrays longer than
  // four bytes, so their value fields are offsets to the arrays.
  ASSERT_GT(ifd.at(273).count, 1u);
  // The first strip's offset and size (both arrays are out of line for several strips).
  const auto u32 = [&](std::size_t p) {
    return std::uint32_t{file[p]} | std::uint32_t{file[p + 1]} << 8 | std::uint32_t{file[p + 2]} << 16 |
           std::uint32_t{file[p + 3]} << 24;
  };
  // Reads the first element of each array, which gives the first strip's position and compressed
  // size.
  const std::uint32_t offset = u32(ifd.at(273).value);
  const std::uint32_t size = u32(ifd.at(279).value);
  const auto* samples = reinterpret_cast<const Bytef*>(image.data.data());
  // The first strip covers rows 0 to rows - 1, taken straight from the start of the image's sample
  // buffer.
  const uLong raw_size = static_cast<uLong>(rows) * 18000;
  Bytes expected(compressBound(raw_size));
  uLongf expected_size = static_cast<uLongf>(expected.size());
  // The strip must be exactly zlib's output at level 4 for those bytes, with nothing added before
  // or after.
  ASSERT_EQ(compress2(expected.data(), &expected_size, samples, raw_size, 4), Z_OK);
  expected.resize(expected_size);
  EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + size), expected);
}

TEST(TiffWriting, ParallelFileIsByteIdenticalToTheSerialOne) {
  TempDir dir;
  // 24000 bytes a row. At 21 rows a strip, 90 rows give four full strips and a last strip of 6
  // rows.
  const Image16 image = test_raw(4000, 90);  // 24000 bytes a row: 21 rows a strip, 5 strips
  const Bytes profile = srgb_profile();
  write_tiff16_serial(dir / "serial.tif", image, profile);
  const Bytes serial = file_bytes(dir / "serial.tif");
  // One, two and three threads must each give the serial file exactly, so strip order and offsets
  // cannot depend on which thread finishes first.
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    const auto path = dir / ("parallel" + std::to_string(threads) + ".tif");
    write_tiff16(path, image, profile, threads);
    EXPECT_TRUE(file_bytes(path) == serial);
  }
  // Rows handed over in uneven bands while the producer still writes below them.
  Image16 streamed(image.width, image.height);
  {
    Tiff16Writer writer(dir / "streamed.tif", streamed, profile, 2);
    for (int y = 0; y < image.height; y += 13) {
      const int end = std::min(image.height, y + 13);
      // Bands of 13 rows do not line up with the strip boundaries, so a strip becomes complete
      // only partway through a later band.
      std::copy(image.row(y), image.row(0) + static_cast<std::size_t>(end) * image.row_size(), streamed.row(y));
      writer.rows_ready(end);
    }
    writer.finish();
  }
  EXPECT_TRUE(file_bytes(dir / "streamed.tif") == serial);
}

TEST(TiffWriting, AnUnfinishedWriterLeavesNoFile) {
  TempDir dir;
  const Image16 image = test_raw(4000, 90);
  {
    Tiff16Writer writer(dir / "out.tif", image, {}, 2);
    // 50 of 90 rows are ready when the writer is destroyed, which leaves two strips unwritten.
    writer.rows_ready(50);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.tif"));
}

// ---------------------------------------------------------------- all writers

TEST(ImageWriting, AnExistingFileIsNeverReplaced) {
  TempDir dir;
  const auto path = dir / "taken";
  testing::write_file(path, "keep me");
  EXPECT_THROW(write_jpeg(path, test_photo(8, 8)), std::runtime_error);
  EXPECT_THROW(write_png(path, test_photo(8, 8)), std::runtime_error);
  EXPECT_THROW(write_tiff16(path, test_raw(8, 8), {}), std::runtime_error);
  EXPECT_THROW(write_tiff16_serial(path, test_raw(8, 8), {}), std::runtime_error);
  // All four writers refuse the taken path, and the content is checked only once, after every
  // attempt.
  EXPECT_EQ(testing::read_file(path), "keep me");
}

TEST(ImageWriting, AFolderThatCannotBeWrittenGivesASentenceNamingTheFile) {
  TempDir dir;
  const auto missing = dir / "no such folder" / "out.png";
  try {
    write_png(missing, test_photo(8, 8));
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    // rfind with position 0 tests for the prefix only. The message names the file, not its folder,
    // and the reason follows the colon.
    EXPECT_EQ(message.rfind("Could not create out.png: ", 0), 0u) << message;
    EXPECT_EQ(message.back(), '.');
  }
}

// ---------------------------------------------------------------- sample photo

TEST(SamplePhoto, IsTheGreenishGradientOfEveryRow) {
  const Image8 photo = sample_photo_pixels();
  ASSERT_EQ(photo.width, 160);
  ASSERT_EQ(photo.height, 120);
  ASSERT_EQ(photo.channels, 3);
  struct Case {
    int x;
    std::uint8_t r, g, b;
  };
  // floor(a + x * ((b - a) / 159)); the last column holds b exactly.
  const Case cases[] = {{0, 25, 75, 52},   {1, 25, 75, 52},      {2, 26, 76, 53},
                        {80, 67, 132, 96}, {158, 109, 189, 139}, {159, 110, 190, 140}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    // Checks the top, a middle and the bottom row, since every row is expected to hold the same
    // gradient.
    for (int y : {0, 61, 119}) {
      EXPECT_EQ(photo.at(y, c.x, 0), c.r);
      EXPECT_EQ(photo.at(y, c.x, 1), c.g);
      EXPECT_EQ(photo.at(y, c.x, 2), c.b);
    }
  }
}

TEST(SamplePhoto, IsWrittenAsAPlainPng) {
  TempDir dir;
  const auto path = dir / "sample.png";
  create_sample_photo(path);
  EXPECT_EQ(decode_png(path, 3), sample_photo_pixels());
  const auto chunks = png_chunks(file_bytes(path));
  EXPECT_EQ(find_chunk(chunks, "iCCP"), nullptr);
  // FLEVEL 2 is set only for level 6, which makes this a plain write with the default level and no
  // profile chunk.
  EXPECT_EQ(zlib_flevel(find_chunk(chunks, "IDAT")->data.data()), 2);  // zlib's default level
}

}  // namespace
}  // namespace fathomly
