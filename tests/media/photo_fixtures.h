/*
 * Builds photo files for the loader's tests straight through libjpeg, libpng, libtiff, libwebp and
 * Little CMS. Synthetic pictures come from quadrants() and smooth(). exif_block() lays out a
 * TIFF-structured EXIF block with TiffWriter, sizing every directory before it writes any offset.
 * The ICC helpers produce profile bytes. Those bytes go into a JpegSpec, PngSpec, TiffSpec or
 * WebpSpec, and the matching writer returns the encoded file or, for TIFF, writes it to disk.
 */
#pragma once
// Photo fixtures written with the image libraries directly, so that the
// loader's tests never depend on the loader itself or on committed files.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/image.h"

namespace fathomly::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream's state is checked once, after writing, so a failure to open and a failure to write
  // both throw.
  if (!out) throw std::runtime_error("fixture write failed");
}

inline Bytes read_bytes(const std::filesystem::path& path) {
  // A file that cannot be opened yields empty bytes rather than an error.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- images

// Four flat quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right white. Every orientation moves a different one to the corner.
struct Rgb {
  int r, g, b;
};
inline constexpr Rgb kTopLeft{220, 30, 30}, kTopRight{30, 200, 40}, kBottomLeft{30, 40, 210},
    kBottomRight{240, 240, 240};

// The split uses integer halves, so with an odd size the right and bottom parts are one pixel
// larger: a width of 5 gives two left columns and three right ones.
inline Image8 quadrants(int width, int height) {
  Image8 image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c =
          y < height / 2 ? (x < width / 2 ? kTopLeft : kTopRight) : (x < width / 2 ? kBottomLeft : kBottomRight);
      image.at(y, x, 0) = static_cast<std::uint8_t>(c.r);
      image.at(y, x, 1) = static_cast<std::uint8_t>(c.g);
      image.at(y, x, 2) = static_cast<std::uint8_t>(c.b);
    }
  return image;
}

// A smooth, colorful picture that survives JPEG coding well.
inline Image8 smooth(int width, int height) {
  Image8 image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Red runs from 40 at the first column to 210 at the last, green from 30 to 210 down the
      // rows, and blue from 60 to 180 along the diagonal; std::max keeps a width or height of 1
      // from dividing by zero.
      image.at(y, x, 0) = static_cast<std::uint8_t>(40 + 170 * x / std::max(1, width - 1));
      image.at(y, x, 1) = static_cast<std::uint8_t>(30 + 180 * y / std::max(1, height - 1));
      image.at(y, x, 2) = static_cast<std::uint8_t>(60 + 120 * (x + y) / std::max(1, width + height - 2));
    }
  return image;
}

// ---------------------------------------------------------------- EXIF blocks

// One directory entry. Values are given as numbers (SHORT, LONG, pairs for
// RATIONAL) or as bytes (ASCII with its NUL, UNDEFINED).
struct Tag {
  std::uint16_t tag;
  std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED
  std::vector<std::uint32_t> numbers;
  std::string bytes;
};

// The NUL is part of the value, so "ab" is stored as 3 bytes with a count of 3.
inline Tag ascii(std::uint16_t tag, const std::string& text) { return {tag, 2, {}, text + std::string(1, '\0')}; }
inline Tag short_tag(std::uint16_t tag, std::uint32_t value) { return {tag, 3, {value}, {}}; }
inline Tag long_tag(std::uint16_t tag, std::uint32_t value) { return {tag, 4, {value}, {}}; }
inline Tag rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) { return {tag, 5, {num, den}, {}}; }

struct ExifSpec {
  bool big_endian = false;
  bool prefix = true;  // "Exif\0\0" in front
  std::vector<Tag> main;
  std::vector<Tag> exif;  // Exif sub-directory (pointer 34665) when not empty
  std::vector<Tag> gps;   // GPS sub-directory (pointer 34853) when not empty
  Bytes thumbnail;        // a thumbnail directory (IFD1) with 513/514 when not empty
};

// Puts numbers into a buffer that is already sized, in the chosen byte order. It never grows the
// buffer, so callers reserve room with ifd_size first.
class TiffWriter {
 public:
  explicit TiffWriter(bool big) : big_(big) {}
  void u16(Bytes& out, std::size_t at, std::uint32_t v) const {
    // For 42 big-endian, out[at] is 0 and out[at + 1] is 42; little-endian swaps the two bytes.
    out[at] = static_cast<std::uint8_t>(big_ ? v >> 8 : v);
    out[at + 1] = static_cast<std::uint8_t>(big_ ? v : v >> 8);
  }
  void u32(Bytes& out, std::size_t at, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i));
  }
  static std::size_t value_size(const Tag& t) {
    switch (t.type) {
      case 3:
        return 2 * t.numbers.size();
      case 4:
        return 4 * t.numbers.size();
      case 5:
        // A RATIONAL holds two LONGs, so 4 bytes per number gives 8 per rational.
        return 4 * t.numbers.size();
      default:
        return t.bytes.size();
    }
  }
  static std::uint32_t count(const Tag& t) {
    switch (t.type) {
      case 3:
      case 4:
        return static_cast<std::uint32_t>(t.numbers.size());
      case 5:
        // A RATIONAL's count is its number of pairs; byte types count bytes.
        return static_cast<std::uint32_t>(t.numbers.size() / 2);
      default:
        return static_cast<std::uint32_t>(t.bytes.size());
    }
  }
  static std::size_t ifd_size(const std::vector<Tag>& tags) {
    // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte next pointer. Values
    // over 4 bytes follow it, each padded to an even length. Two SHORT tags and a 9-byte ASCII
    // value: 2 + 36 + 4 + 10 = 52.
    std::size_t size = 2 + 12 * tags.size() + 4;
    for (const auto& t : tags)
      if (value_size(t) > 4) size += (value_size(t) + 1) & ~std::size_t{1};
    return size;
  }
  void put_value(Bytes& out, std::size_t at, const Tag& t) const {
    // SHORT numbers take 2 bytes and LONG or RATIONAL ones take 4; every other type is copied as
    // raw bytes.
    for (std::size_t i = 0; i < t.numbers.size(); ++i) {
      if (t.type == 3)
        u16(out, at + 2 * i, t.numbers[i]);
      else
        u32(out, at + 4 * i, t.numbers[i]);
    }
    if (t.type != 3 && t.type != 4 && t.type != 5) std::memcpy(out.data() + at, t.bytes.data(), t.bytes.size());
  }
  // Writes a directory (sorted by tag) and its values at `at`.
  void put_ifd(Bytes& out, std::size_t at, std::vector<Tag> tags, std::uint32_t next) const {
    // The tags are a copy, so sorting leaves the caller's order alone.
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    u16(out, at, static_cast<std::uint32_t>(tags.size()));
    // Out-of-line values start right after the entries and the next pointer, the same layout
    // ifd_size counts, so a directory stays inside the room reserved for it.
    std::size_t data = at + 2 + 12 * tags.size() + 4;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const std::size_t e = at + 2 + 12 * i;
      u16(out, e, tags[i].tag);
      u16(out, e + 2, tags[i].type);
      u32(out, e + 4, count(tags[i]));
      // Values of up to 4 bytes sit in the entry's own offset field, starting at its first byte.
      if (value_size(tags[i]) <= 4) {
        put_value(out, e + 8, tags[i]);
      } else {
        // Offsets count from the start of the TIFF header; the "Exif\0\0" prefix is added only
        // afterwards and does not shift them.
        u32(out, e + 8, static_cast<std::uint32_t>(data));
        put_value(out, data, tags[i]);
        data += (value_size(tags[i]) + 1) & ~std::size_t{1};
      }
    }
    // `next` links this directory to the following one, and 0 ends the chain.
    u32(out, at + 2 + 12 * tags.size(), next);
  }

 private:
  bool big_;
};

inline Bytes exif_block(ExifSpec spec) {
  TiffWriter w(spec.big_endian);
  // Sizes with the pointer tags in place, then offsets.
  if (!spec.exif.empty()) spec.main.push_back(long_tag(34665, 0));
  if (!spec.gps.empty()) spec.main.push_back(long_tag(34853, 0));
  std::vector<Tag> ifd1;
  if (!spec.thumbnail.empty()) {
    // IFD1 holds a placeholder thumbnail offset, filled in after layout, and the thumbnail's
    // length.
    ifd1 = {long_tag(513, 0), long_tag(514, static_cast<std::uint32_t>(spec.thumbnail.size())), short_tag(259, 6)};
  }
  // The first directory follows the 8-byte header. Then come the Exif, GPS and thumbnail
  // directories and the thumbnail bytes, in that order. A main directory with one SHORT tag plus
  // the Exif pointer takes 30 bytes, so the Exif directory starts at 38.
  std::size_t at = 8;
  const std::size_t main_at = at;
  at += TiffWriter::ifd_size(spec.main);
  const std::size_t exif_at = at;
  if (!spec.exif.empty()) at += TiffWriter::ifd_size(spec.exif);
  const std::size_t gps_at = at;
  if (!spec.gps.empty()) at += TiffWriter::ifd_size(spec.gps);
  const std::size_t ifd1_at = at;
  if (!ifd1.empty()) at += TiffWriter::ifd_size(ifd1);
  const std::size_t thumb_at = at;
  at += spec.thumbnail.size();
  // Setting these LONG values changes no size, since they sit inline in their entries.
  for (auto& t : spec.main) {
    if (t.tag == 34665) t.numbers = {static_cast<std::uint32_t>(exif_at)};
    if (t.tag == 34853) t.numbers = {static_cast<std::uint32_t>(gps_at)};
  }
  if (!ifd1.empty()) ifd1[0].numbers = {static_cast<std::uint32_t>(thumb_at)};

  Bytes out(at, 0);
  // 'II' marks little-endian and 'MM' big-endian; they are followed by 42 and the offset of the
  // first directory.
  out[0] = out[1] = spec.big_endian ? 'M' : 'I';
  w.u16(out, 2, 42);
  w.u32(out, 4, static_cast<std::uint32_t>(main_at));
  // The main directory points on to IFD1 only when there is a thumbnail.
  w.put_ifd(out, main_at, spec.main, ifd1.empty() ? 0 : static_cast<std::uint32_t>(ifd1_at));
  if (!spec.exif.empty()) w.put_ifd(out, exif_at, spec.exif, 0);
  if (!spec.gps.empty()) w.put_ifd(out, gps_at, spec.gps, 0);
  if (!ifd1.empty()) w.put_ifd(out, ifd1_at, ifd1, 0);
  std::copy(spec.thumbnail.begin(), spec.thumbnail.end(), out.begin() + static_cast<std::ptrdiff_t>(thumb_at));
  // The prefix goes in last, after every offset has been written.
  if (spec.prefix) out.insert(out.begin(), {'E', 'x', 'i', 'f', 0, 0});
  return out;
}

inline Bytes orientation_exif(int orientation, bool with_other_tags = true) {
  ExifSpec spec;
  // Tag 274 carries the orientation. Unless turned off, one ASCII tag sits beside it, so the
  // orientation is not the directory's only entry.
  spec.main.push_back(short_tag(274, static_cast<std::uint32_t>(orientation)));
  if (with_other_tags) spec.main.push_back(ascii(271, "Brinvale"));
  return exif_block(spec);
}

// ---------------------------------------------------------------- ICC profiles

inline Bytes save_profile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  // The first call has no buffer and only learns the size; the second fills the buffer. The
  // profile is closed here, so the caller's handle must not be used afterwards.
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// An RGB profile with wide primaries (ProPhoto-like) and a 2.2 gamma.
inline Bytes wide_gamut_profile() {
  cmsCIExyY white;
  // The white point comes from a 5003 K color temperature. One curve serves all three channels and
  // is freed once the profile is built.
  cmsWhitePointFromTemp(&white, 5003);
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  return save_profile(profile);
}

inline Bytes gray_profile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  return save_profile(profile);
}

// A CMYK printer profile whose inks are swapped against the plain rendition:
// cyan ink takes away blue, yellow takes away red (magenta and black behave).
// Grid points fall on 0 and 255, so flat inks of 0 or 255 convert exactly.
inline Bytes swapped_cmyk_profile() {
  // The profile is put together by hand as a version 4.3 output profile from CMYK to Lab, with
  // only an AToB0 table, a media white point and a description.
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // This sRGB-to-Lab transform turns each sampled RGB color into the Lab value the table stores;
  // it reaches the sampler as cargo.
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // Five grid points on each of four inputs make 625 nodes, each with three Lab outputs.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        // Red comes from yellow and blue from cyan, which is the swap. Flat cyan (c = 1, the rest
        // 0) gives RGB (1, 1, 0) where a plain rendition gives (0, 1, 1), and black scales all
        // three down.
        const double rgb[3] = {(1 - y) * (1 - k), (1 - m) * (1 - k), (1 - c) * (1 - k)};
        cmsCIELab lab_value;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab_value, 1);
        cmsFloat2LabEncoded(out, &lab_value);
        return TRUE;
      },
      to_lab, 0);
  // The stored form (lutAtoBType) wants curves on both sides of the table.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
  // With no curves passed, both curve stages are identity, so only the table changes values.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Swapped inks");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsPipelineFree(pipeline);
  // The transform and the helper profiles served only the sampling and are released before the
  // profile is saved.
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return save_profile(profile);
}

// What Little CMS makes of RGB pixels under `icc`, perceptual, into its sRGB.
inline Image8 transform_with(const Bytes& icc, const Image8& rgb) {
  // The transform reads 8-bit interleaved RGB on both sides, so `rgb` must have 3 channels. All
  // pixels go through in one call, and the result has the same size.
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  Image8 result(rgb.width, rgb.height, 3);
  cmsDoTransform(t, rgb.data.data(), result.data.data(), static_cast<cmsUInt32Number>(rgb.pixel_count()));
  cmsDeleteTransform(t);
  cmsCloseProfile(out);
  cmsCloseProfile(in);
  return result;
}

// ---------------------------------------------------------------- JPEG

struct JpegSpec {
  int quality = 95;
  // The bytes are written unchanged as the APP1 payload.
  Bytes exif;  // APP1 payload, "Exif\0\0" included
  Bytes icc;
  J_COLOR_SPACE input = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  bool adobe_marker = false;      // CMYK only: write Adobe's APP14 (then store inverted inks)
  bool progressive = false;
};

// `image` has 3 channels (RGB), 1 (gray) or 4 (CMYK samples as stored).
inline Bytes jpeg_bytes(const Image8& image, const JpegSpec& spec = {}) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // libjpeg's standard error manager handles every error, and its fatal path ends the process
  // rather than throwing.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows the output buffer itself; the bytes are copied out before that
  // buffer is freed at the end.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = image.channels;
  cinfo.in_color_space = spec.input;
  // Defaults are chosen from in_color_space, so it has to be set before this call.
  jpeg_set_defaults(&cinfo);
  if (spec.input == JCS_CMYK) {
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = spec.adobe_marker ? TRUE : FALSE;
  }
  // TRUE forces baseline quantization tables.
  jpeg_set_quality(&cinfo, spec.quality, TRUE);
  if (spec.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // Markers go between jpeg_start_compress and the first scanline, the only place libjpeg accepts
  // them; JPEG_APP0 + 1 is APP1.
  if (!spec.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, spec.exif.data(), static_cast<unsigned>(spec.exif.size()));
  // jpeg_write_icc_profile spreads the profile over as many APP2 markers as it needs.
  if (!spec.icc.empty()) jpeg_write_icc_profile(&cinfo, spec.icc.data(), static_cast<unsigned>(spec.icc.size()));
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) rows[y] = const_cast<JSAMPROW>(image.row(y));
  // jpeg_write_scanlines may take fewer rows than it is offered, so the loop resumes from
  // next_scanline until every row is in.
  while (cinfo.next_scanline < cinfo.image_height)
    jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
  jpeg_finish_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return bytes;
}

// ---------------------------------------------------------------- PNG

struct PngSpec {
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  std::vector<png_color> palette;
  Bytes palette_alpha;              // tRNS for a palette
  std::optional<png_color_16> key;  // tRNS for gray or RGB
  Bytes icc;
  Bytes exif;                          // eXIf chunk (without the "Exif\0\0" prefix)
  Bytes exif_text;                     // an EXIF profile in a "Raw profile type exif" text chunk
  std::uint32_t animation_frames = 0;  // an acTL chunk when not 0
  bool interlaced = false;
};

// `samples` holds the rows as the PNG stores them (16-bit samples big-endian).
inline Bytes png_bytes(int width, int height, const Bytes& samples, const PngSpec& spec) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // The write callback appends each block libpng emits to `out`, so the finished file is built in
  // memory.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), spec.bit_depth,
               spec.color_type, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.palette_alpha.empty())
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
  if (spec.key) {
    // png_set_tRNS takes a non-const key, hence the local copy.
    png_color_16 key = *spec.key;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (!spec.icc.empty())
    png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, spec.icc.data(),
                 static_cast<png_uint_32>(spec.icc.size()));
  if (!spec.exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(spec.exif.size()), const_cast<png_bytep>(spec.exif.data()));
  // text_value lives outside the block because png_write_info reads the text later, after the
  // block has ended.
  std::string text_value;
  png_text text{};
  if (!spec.exif_text.empty()) {
    static const char digits[] = "0123456789abcdef";
    // The text is a newline, "exif", a newline, the byte count in decimal and a newline, then two
    // lowercase hex digits per byte with a newline after every 36 bytes: bytes 0x01 0xAB give
    // "\nexif\n2\n01ab".
    text_value = "\nexif\n" + std::to_string(spec.exif_text.size()) + "\n";
    for (std::size_t i = 0; i < spec.exif_text.size(); ++i) {
      text_value += digits[spec.exif_text[i] >> 4];
      text_value += digits[spec.exif_text[i] & 15];
      if (i % 36 == 35) text_value += '\n';
    }
    text.compression = PNG_TEXT_COMPRESSION_zTXt;
    text.key = const_cast<char*>("Raw profile type exif");
    text.text = text_value.data();
    text.text_length = text_value.size();
    png_set_text(png, info, &text, 1);
  }
  // The acTL chunk written next follows the header chunks written here and comes before any image
  // data.
  png_write_info(png, info);
  if (spec.animation_frames) {
    // The frame count is a big-endian 4-byte field in which only the low byte is set, so counts
    // from 1 to 255 fit; the last four bytes are a play count of 0.
    png_byte actl[8] = {0, 0, 0, static_cast<png_byte>(spec.animation_frames), 0, 0, 0, 0};
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("acTL"), actl, 8);
  }
  // With Adam7 this returns 7 passes, and otherwise 1. Every pass is given all rows, and libpng
  // picks the pixels each pass needs.
  const int passes = png_set_interlace_handling(png);
  // The row length comes from IHDR: 8-bit RGB rows of width 16 take 48 bytes, and `samples` must
  // hold `height` such rows.
  const std::size_t row = png_get_rowbytes(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y) png_write_row(png, samples.data() + row * static_cast<std::size_t>(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline Bytes png_rgb(const Image8& image, PngSpec spec = {}) {
  // Only 8-bit RGB is written, so `image` must have 3 channels; the other spec fields pass through
  // unchanged.
  spec.color_type = PNG_COLOR_TYPE_RGB;
  spec.bit_depth = 8;
  return png_bytes(image.width, image.height, image.data, spec);
}

// ---------------------------------------------------------------- TIFF

struct TiffSpec {
  int bits = 8;
  int samples = 3;
  int photometric = PHOTOMETRIC_RGB;
  int sample_format = SAMPLEFORMAT_UINT;
  int extra_alpha = 0;  // EXTRASAMPLE_* of a last extra sample, 0 for none
  int orientation = 0;  // 0: no tag
  Bytes icc;
  int pages = 1;
  int compression = COMPRESSION_NONE;
  bool planar = false;
  std::vector<std::uint16_t> colormap;  // palette: 3 * 2^bits entries (red, green, blue blocks)
};

// `samples` holds the pixel samples of one page, chunky order.
inline void write_tiff(const std::filesystem::path& path, int width, int height, const Bytes& samples,
                       const TiffSpec& spec) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("fixture tiff open failed");
  // Depths under 8 bits count as one byte per sample here.
  const int bytes_per_sample = spec.bits / 8 > 0 ? spec.bits / 8 : 1;
  // Every page gets the same tags and the same samples. TIFFWriteDirectory closes each page, so
  // the next one starts a new directory.
  for (int page = 0; page < spec.pages; ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, spec.sample_format);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, spec.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    if (spec.extra_alpha) {
      std::uint16_t extra[1] = {static_cast<std::uint16_t>(spec.extra_alpha)};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (spec.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, spec.orientation);
    if (!spec.icc.empty())
      TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(spec.icc.size()), spec.icc.data());
    if (!spec.colormap.empty()) {
      // colormap holds three equal blocks, so at 4 bits each of red, green and blue has 16
      // entries.
      const std::size_t n = spec.colormap.size() / 3;
      TIFFSetField(tiff, TIFFTAG_COLORMAP, spec.colormap.data(), spec.colormap.data() + n,
                   spec.colormap.data() + 2 * n);
    }
    if (spec.pages > 1) {
      TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, spec.pages);
    }
    const std::size_t pixel_bytes = static_cast<std::size_t>(spec.samples) * bytes_per_sample;
    // Rows under 8 bits are packed and rounded up to whole bytes, taking one sample per pixel:
    // width 10 at 1 bit takes 2 bytes. Otherwise 10 RGB pixels at 16 bits take 60.
    const std::size_t row_bytes = spec.bits < 8 ? (static_cast<std::size_t>(width) * spec.bits + 7) / 8
                                                : static_cast<std::size_t>(width) * pixel_bytes;
    if (!spec.planar) {
      for (int y = 0; y < height; ++y) {
        Bytes row(samples.begin() + static_cast<std::ptrdiff_t>(row_bytes * y),
                  samples.begin() + static_cast<std::ptrdiff_t>(row_bytes * (y + 1)));
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
      }
    } else {
      // Separate planes are written one sample at a time. Each row of plane s gathers byte b of
      // sample s from every chunky pixel, so for 8-bit RGB, pixel x's green comes from byte x * 3
      // + 1 of the row.
      for (int s = 0; s < spec.samples; ++s)
        for (int y = 0; y < height; ++y) {
          Bytes row(static_cast<std::size_t>(width) * bytes_per_sample);
          for (int x = 0; x < width; ++x)
            for (int b = 0; b < bytes_per_sample; ++b)
              row[static_cast<std::size_t>(x) * bytes_per_sample + b] =
                  samples[row_bytes * y + static_cast<std::size_t>(x) * pixel_bytes + s * bytes_per_sample + b];
          TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(s));
        }
    }
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

// ---------------------------------------------------------------- WebP

struct WebpSpec {
  Bytes icc;
  Bytes exif;
  int frames = 1;  // more than one: an animation of that many frames
};

// `image` has 3 (RGB) or 4 (RGBA) channels; lossless, so colors are exact.
inline Bytes webp_bytes(const Image8& image, const WebpSpec& spec = {}) {
  WebPData assembled{};
  // Each frame is encoded losslessly, and frames start 100 ms apart.
  if (spec.frames > 1) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(image.width, image.height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    for (int f = 0; f < spec.frames; ++f) {
      WebPPicture picture;
      WebPPictureInit(&picture);
      picture.use_argb = 1;
      picture.width = image.width;
      picture.height = image.height;
      Image8 frame = image;
      // Frame f adds 40 * f to every sample, wrapping at 256, so the frames differ: 200 in frame 2
      // becomes 24.
      for (auto& v : frame.data) v = static_cast<std::uint8_t>(v + 40 * f);
      if (image.channels == 4)
        WebPPictureImportRGBA(&picture, frame.data.data(), static_cast<int>(frame.row_size()));
      else
        WebPPictureImportRGB(&picture, frame.data.data(), static_cast<int>(frame.row_size()));
      WebPAnimEncoderAdd(encoder, &picture, f * 100, &config);
      WebPPictureFree(&picture);
    }
    // The closing null frame sets the end time, so the last frame also lasts 100 ms.
    WebPAnimEncoderAdd(encoder, nullptr, spec.frames * 100, nullptr);
    WebPAnimEncoderAssemble(encoder, &assembled);
    WebPAnimEncoderDelete(encoder);
  } else {
    // Lossless and exact: the colors under transparent pixels are kept.
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    if (image.channels == 4)
      WebPPictureImportRGBA(&picture, image.data.data(), static_cast<int>(image.row_size()));
    else
      WebPPictureImportRGB(&picture, image.data.data(), static_cast<int>(image.row_size()));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // WebPMemoryWrite collects the output in `writer`; that memory is handed to `assembled` and
    // released with WebPFree at the end.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    assembled.bytes = writer.mem;
    assembled.size = writer.size;
  }
  Bytes result;
  if (spec.icc.empty() && spec.exif.empty()) {
    result.assign(assembled.bytes, assembled.bytes + assembled.size);
  } else {
    // The 1 asks the mux to copy `assembled`, as it does for each chunk below, so every buffer is
    // freed on its own.
    WebPMux* mux = WebPMuxCreate(&assembled, 1);
    if (!spec.icc.empty()) {
      WebPData chunk{spec.icc.data(), spec.icc.size()};
      WebPMuxSetChunk(mux, "ICCP", &chunk, 1);
    }
    if (!spec.exif.empty()) {
      WebPData chunk{spec.exif.data(), spec.exif.size()};
      WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    }
    WebPData out{};
    // The assembled file is copied into `result` before its buffer is cleared.
    WebPMuxAssemble(mux, &out);
    result.assign(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
  }
  // The two branches own their memory differently: the animation encoder's data is freed with
  // WebPDataClear, the memory writer's with WebPFree.
  if (spec.frames > 1)
    WebPDataClear(&assembled);
  else
    WebPFree(const_cast<std::uint8_t*>(assembled.bytes));
  return result;
}

}  // namespace fathomly::fixtures
