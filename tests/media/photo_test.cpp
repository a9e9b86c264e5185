/*
 * Tests the photo loader by writing small JPEG, PNG, TIFF and WebP files with the fixture writers
 * into a TempDir, loading them back through load_photo, load_photo_and_frame, load_photo_at_depth
 * or load_photo_for_preview, and checking pixels, alpha, EXIF, the attached ICC profile and the
 * exact refusal texts. Every test writes its files before it loads them, and each file lives only
 * in that test's directory. A few helpers compare pixels and read back EXIF orientation, a group
 * builds 16-bit samples and their expected 8-bit roundings, and a table of TIFF layouts drives the
 * layout tests. Expected values come from the stored samples, from the Little CMS transform of
 * those samples, or from libtiff's own RGBA rendering.
 */
#include "media/photo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <optional>
#include <random>
#include <variant>

#include "base/errors.h"
#include "media/thumbnail.h"
#include "tests/support/exif_blocks.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/images.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using fixtures::Bytes;
using fixtures::Rgb;
using testing::TempDir;

// Exact messages the loader's ValueError must carry; the refusal test compares the whole what()
// text against these.
constexpr const char* kMultipleFrames = "Animated images and multi-page TIFFs are not supported yet.";
constexpr const char* kOnly8Bit = "This version supports 8-bit photos only.";
// Only this prefix is fixed: the rest of a profile refusal is the color engine's own text, so
// tests check that the message starts with it rather than equals it.
constexpr const char* kProfilePrefix = "Cannot interpret this photo's color profile: ";

// Turns a load into a string so that one EXPECT_EQ can check the message: what() of any
// std::exception thrown by load_photo, or the marker "(loaded)" when nothing was thrown, which
// then shows up as a plain mismatch.
std::string error_of(const std::filesystem::path& path) {
  try {
    load_photo(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(loaded)";
}

// Checks only channels 0 to 2 of pixel (y, x), so any alpha channel is ignored. Indexing is row
// first, as Image8::at takes it. The tolerance absorbs lossy codecs, for example 6 for JPEG;
// lossless containers pass 0.
void expect_color(const Image8& image, int y, int x, Rgb expected, int tolerance, const std::string& where) {
  for (int c = 0; c < 3; ++c) {
    // Maps channel index 0, 1, 2 to the r, g, b fields of the expected color.
    const int want = c == 0 ? expected.r : c == 1 ? expected.g : expected.b;
    EXPECT_NEAR(image.at(y, x, c), want, tolerance) << where << " channel " << c;
  }
}

// Reads the Orientation tag back with Exiv2, or returns -1 when the tag is absent. The block is
// expected to start with the six-byte header that JPEG blocks carry; the TIFF structure follows
// it, which is why the PNG tests strip those same six bytes before writing an eXIf chunk.
long exif_orientation_of(const std::vector<std::uint8_t>& block) {
  Exiv2::ExifData data;
  Exiv2::ExifParser::decode(data, block.data() + 6, static_cast<std::uint32_t>(block.size() - 6));
  auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  // toLong on the found datum gives the numeric orientation, 1 to 8.
  return it == data.end() ? -1 : it->toLong();
}

// Largest absolute difference over all samples, walking a's data. Both images must have the same
// size and channel count. The uint8 samples are promoted to int before subtracting, so 3 against
// 250 gives 247 rather than wrapping.
int max_difference(const Image8& a, const Image8& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
  return worst;
}

// ---------------------------------------------------------------- orientation

TEST(PhotoWithFrame, TheFrameIsThePreviewFrameOfTheLoadedPhotoWhateverTheFileNeeds) {
  // A plain JPEG has its frame made while it decodes; one turned by its
  // orientation, one converted through its profile, a gray one and a PNG have
  // theirs made after the load. Either way: the photo load_photo gives, and
  // the frame of exactly that photo.
  TempDir dir;
  // Three channels at 1600 x 1200, large enough that the frame is a real reduction and not a copy.
  const Image8 scene = fixtures::underwater_scene(1600, 1200, 3);
  fixtures::JpegSpec turned, profiled, gray;
  turned.exif = fixtures::orientation_exif(6);
  profiled.icc = fixtures::wide_gamut_profile();
  gray.input = JCS_GRAYSCALE;
  // The gray variant takes the green sample of each pixel: sample i of the gray image is scene
  // byte 3 i + 1.
  Image8 gray_scene(1600, 1200, 1);
  for (std::size_t i = 0; i < gray_scene.data.size(); ++i) gray_scene.data[i] = scene.data[3 * i + 1];
  fixtures::write_bytes(dir / "plain.jpg", fixtures::jpeg_bytes(scene));
  fixtures::write_bytes(dir / "turned.jpg", fixtures::jpeg_bytes(scene, turned));
  fixtures::write_bytes(dir / "profiled.jpg", fixtures::jpeg_bytes(scene, profiled));
  fixtures::write_bytes(dir / "gray.jpg", fixtures::jpeg_bytes(gray_scene, gray));
  fixtures::write_bytes(dir / "photo.png", fixtures::png_rgb(scene));
  // The same file is loaded by both paths. Whatever route a format takes internally, the framed
  // result must equal the plain load and the thumbnail of that load.
  for (const char* name : {"plain.jpg", "turned.jpg", "profiled.jpg", "gray.jpg", "photo.png"}) {
    SCOPED_TRACE(name);
    const LoadedPhoto plain = load_photo(dir / name);
    const FramedPhoto framed = load_photo_and_frame(dir / name);
    // ASSERT stops the iteration when the photos differ, so the frame comparison below only runs
    // on matching photos.
    ASSERT_EQ(framed.loaded.photo, plain.photo);
    EXPECT_EQ(framed.loaded.metadata.exif, plain.metadata.exif);
    EXPECT_EQ(framed.frame, thumbnail(plain.photo));
  }
}

TEST(PhotoOrientation, OrientationSixTurnsTheStoredImageUpright) {
  TempDir dir;
  fixtures::JpegSpec spec;
  spec.exif = fixtures::orientation_exif(6);
  // The quadrants fixture colors each corner differently; 960 x 720 stored becomes 720 x 960 once
  // turned.
  fixtures::write_bytes(dir / "turned.jpg", fixtures::jpeg_bytes(fixtures::quadrants(960, 720), spec));
  const LoadedPhoto loaded = load_photo(dir / "turned.jpg");
  ASSERT_EQ(loaded.photo.width, 720);
  ASSERT_EQ(loaded.photo.height, 960);
  ASSERT_EQ(loaded.photo.channels, 3);
  // Rotating clockwise brings the stored bottom-left corner to the top left.
  expect_color(loaded.photo, 5, 5, fixtures::kBottomLeft, 6, "top-left");
  // Column 714 is six pixels in from the right edge of the 720-wide upright photo. Tolerance 6
  // covers JPEG loss near the quadrant borders.
  expect_color(loaded.photo, 5, 714, fixtures::kTopLeft, 6, "top-right");
  // The frame keeps the upright aspect: 720 x 960 scales to 540 x 720, a factor of 0.75.
  const Image8 frame = thumbnail(loaded.photo);
  EXPECT_EQ(frame.width, 540);
  EXPECT_EQ(frame.height, 720);
  ASSERT_TRUE(loaded.metadata.exif.has_value());
  // The EXIF carried in the result says 1, since the pixels were already turned during the load.
  EXPECT_EQ(exif_orientation_of(*loaded.metadata.exif), 1);
  EXPECT_FALSE(loaded.metadata.alpha.has_value());
}

// For each EXIF orientation the table names the stored corner that must end at the top left and at
// the top right, and whether width and height swap. Orientations 5 to 8 swap them; for example 3,
// the half turn, brings the bottom-right corner to the top left.
TEST(PhotoOrientation, EveryValueLandsTheRightCornerTopLeft) {
  struct Case {
    int orientation;
    Rgb top_left, top_right;
    bool swapped;
  };
  using namespace fixtures;
  const Case cases[] = {
      {1, kTopLeft, kTopRight, false},       {2, kTopRight, kTopLeft, false},    {3, kBottomRight, kBottomLeft, false},
      {4, kBottomLeft, kBottomRight, false}, {5, kTopLeft, kBottomLeft, true},   {6, kBottomLeft, kTopLeft, true},
      {7, kBottomRight, kTopRight, true},    {8, kTopRight, kBottomRight, true},
  };
  TempDir dir;
  // 96 x 64 is not square, so a swap is visible: swapped cases load as 64 x 96.
  const Image8 stored = quadrants(96, 64);
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    // Lossless containers: a PNG carrying EXIF, and a TIFF with its own tag 274.
    PngSpec png;
    png.exif = orientation_exif(c.orientation);
    // PNG's eXIf chunk holds the bare TIFF structure, so the six-byte header that orientation_exif
    // puts first is removed.
    png.exif.erase(png.exif.begin(), png.exif.begin() + 6);
    const auto png_path = dir / ("o" + std::to_string(c.orientation) + ".png");
    write_bytes(png_path, png_rgb(stored, png));
    TiffSpec tiff;
    tiff.orientation = c.orientation;
    const auto tiff_path = dir / ("o" + std::to_string(c.orientation) + ".tif");
    // The TIFF carries the value in its own Orientation tag, not in an EXIF block.
    write_tiff(tiff_path, stored.width, stored.height, stored.data, tiff);
    for (const auto& path : {png_path, tiff_path}) {
      const LoadedPhoto loaded = load_photo(path);
      EXPECT_EQ(loaded.photo.width, c.swapped ? 64 : 96);
      EXPECT_EQ(loaded.photo.height, c.swapped ? 96 : 64);
      // Tolerance 0: both containers are lossless, so corner colors must come through exactly.
      expect_color(loaded.photo, 0, 0, c.top_left, 0, path.filename().string() + " top-left");
      expect_color(loaded.photo, 0, loaded.photo.width - 1, c.top_right, 0, path.filename().string() + " top-right");
    }
  }
}

TEST(PhotoOrientation, AlphaTurnsWithThePhoto) {
  TempDir dir;
  // 40 x 20 RGBA: uniform gray color, opaque except for a 10 x 5 transparent block at the stored
  // top left.
  Image8 rgba(40, 20, 4);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      for (int c = 0; c < 3; ++c) rgba.at(y, x, c) = 100;
      rgba.at(y, x, 3) = x < 10 && y < 5 ? 0 : 255;  // transparent stored top-left block
    }
  fixtures::PngSpec spec;
  spec.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  // Orientation 8 turns the photo counter-clockwise, so the 40 x 20 alpha plane must come out 20 x
  // 40.
  spec.exif = fixtures::orientation_exif(8);
  spec.exif.erase(spec.exif.begin(), spec.exif.begin() + 6);  // eXIf holds the bare TIFF structure
  fixtures::write_bytes(dir / "a.png", fixtures::png_bytes(40, 20, rgba.data, spec));
  const LoadedPhoto loaded = load_photo(dir / "a.png");
  ASSERT_TRUE(loaded.metadata.alpha.has_value());
  const Image8& alpha = *loaded.metadata.alpha;
  ASSERT_EQ(alpha.width, 20);
  ASSERT_EQ(alpha.height, 40);
  // Counter-clockwise: the stored top-left block ends at the bottom left.
  EXPECT_EQ(alpha.at(39, 0), 0);
  // Row 0, column 0 comes from stored column 39 of the top row, which is opaque.
  EXPECT_EQ(alpha.at(0, 0), 255);
}

// ---------------------------------------------------------------- EXIF

TEST(PhotoExif, ContainersCarryTheirExifIntoTheResult) {
  TempDir dir;
  const Image8 stored = fixtures::quadrants(64, 48);
  // Orientation 3, a half turn, so a corner sample shows whether the loader applied the tag.
  const Bytes block = fixtures::orientation_exif(3);
  // Bare copy without the six-byte header, for the PNG eXIf chunk and the WebP EXIF chunk.
  const Bytes bare(block.begin() + 6, block.end());

  fixtures::JpegSpec jpeg;
  jpeg.exif = block;
  fixtures::write_bytes(dir / "a.jpg", fixtures::jpeg_bytes(stored, jpeg));
  fixtures::PngSpec png_chunk;
  png_chunk.exif = bare;
  fixtures::write_bytes(dir / "b.png", fixtures::png_rgb(stored, png_chunk));
  fixtures::PngSpec png_text;
  // The text-chunk variant takes the full block, header included.
  png_text.exif_text = block;
  fixtures::write_bytes(dir / "c.png", fixtures::png_rgb(stored, png_text));
  fixtures::WebpSpec webp;
  webp.exif = bare;
  fixtures::write_bytes(dir / "d.webp", fixtures::webp_bytes(stored, webp));

  for (const char* name : {"a.jpg", "b.png", "c.png", "d.webp"}) {
    SCOPED_TRACE(name);
    const LoadedPhoto loaded = load_photo(dir / name);
    // After the half turn the stored bottom-right quadrant fills the top left, so pixel (2, 2)
    // must carry its color.
    expect_color(loaded.photo, 2, 2, fixtures::kBottomRight, 6, "turned by 180 degrees");
    ASSERT_TRUE(loaded.metadata.exif.has_value());
    // In every container the returned EXIF is rewritten to orientation 1.
    EXPECT_EQ(exif_orientation_of(*loaded.metadata.exif), 1);
  }
}

TEST(PhotoExif, PresenceFollowsTheTagsLeft) {
  TempDir dir;
  const Image8 stored = fixtures::smooth(32, 24);
  fixtures::ExifSpec no_orientation;
  // A block with a single ASCII tag 271 and no orientation tag.
  no_orientation.main = {fixtures::ascii(271, "Brinvale")};
  fixtures::JpegSpec with_make;
  with_make.exif = fixtures::exif_block(no_orientation);
  fixtures::write_bytes(dir / "make.jpg", fixtures::jpeg_bytes(stored, with_make));
  fixtures::write_bytes(dir / "none.jpg", fixtures::jpeg_bytes(stored));
  fixtures::JpegSpec only_orientation;
  only_orientation.exif = fixtures::orientation_exif(6, false);
  fixtures::write_bytes(dir / "only.jpg", fixtures::jpeg_bytes(stored, only_orientation));

  const LoadedPhoto make = load_photo(dir / "make.jpg");
  ASSERT_TRUE(make.metadata.exif.has_value());
  // The kept block still reads 1 once loaded, even though the stored block had no orientation tag.
  EXPECT_EQ(exif_orientation_of(*make.metadata.exif), 1);
  // A JPEG written without EXIF gets no EXIF in its result.
  EXPECT_FALSE(load_photo(dir / "none.jpg").metadata.exif.has_value());
  const LoadedPhoto only = load_photo(dir / "only.jpg");
  // This file's block leaves no EXIF in the result once loaded.
  EXPECT_FALSE(only.metadata.exif.has_value());
  // The orientation was still applied: 32 x 24 stored loads 24 wide.
  EXPECT_EQ(only.photo.width, 24);  // still turned upright
}

TEST(PhotoExif, TiffTagsAreNeverExif) {
  TempDir dir;
  const Image8 stored = fixtures::smooth(16, 8);
  fixtures::TiffSpec spec;
  spec.orientation = 1;
  fixtures::write_tiff(dir / "a.tif", 16, 8, stored.data, spec);
  // A TIFF's Orientation tag is read from the TIFF itself, so the result has no EXIF. With
  // orientation 1 the pixels are unchanged.
  const LoadedPhoto loaded = load_photo(dir / "a.tif");
  EXPECT_FALSE(loaded.metadata.exif.has_value());
  EXPECT_EQ(loaded.photo, stored);
}

// ---------------------------------------------------------------- transparency

TEST(PhotoTransparency, RgbaKeepsTheStoredColorsOfTransparentPixels) {
  TempDir dir;
  Image8 rgba(8, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      rgba.at(y, x, 0) = static_cast<std::uint8_t>(30 * x);
      rgba.at(y, x, 1) = static_cast<std::uint8_t>(60 * y);
      rgba.at(y, x, 2) = 77;
      // Columns 0 to 3 are fully transparent; the others run from 80 to 140. Premultiplying would
      // blacken the first four columns and darken the rest, so exact equality below catches
      // either.
      rgba.at(y, x, 3) = static_cast<std::uint8_t>(x < 4 ? 0 : 20 * x);
    }
  fixtures::PngSpec png;
  png.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  fixtures::write_bytes(dir / "a.png", fixtures::png_bytes(8, 4, rgba.data, png));
  // The same samples again with interlacing, so the deinterlacing path must keep the colors too.
  png.interlaced = true;
  fixtures::write_bytes(dir / "i.png", fixtures::png_bytes(8, 4, rgba.data, png));
  fixtures::write_bytes(dir / "a.webp", fixtures::webp_bytes(rgba));
  fixtures::TiffSpec tiff;
  tiff.samples = 4;
  tiff.extra_alpha = EXTRASAMPLE_UNASSALPHA;
  fixtures::write_tiff(dir / "a.tif", 8, 4, rgba.data, tiff);
  // The planar TIFF stores each channel as its own plane; the loader must reassemble the same
  // pixels as from the chunky file.
  tiff.planar = true;
  fixtures::write_tiff(dir / "p.tif", 8, 4, rgba.data, tiff);

  for (const char* name : {"a.png", "i.png", "a.webp", "a.tif", "p.tif"}) {
    SCOPED_TRACE(name);
    const LoadedPhoto loaded = load_photo(dir / name);
    ASSERT_TRUE(loaded.metadata.alpha.has_value());
    // Alpha comes back as its own one-channel image beside a three-channel photo.
    ASSERT_EQ(loaded.metadata.alpha->channels, 1);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        // Exact equality for alpha and every color sample, including those under alpha 0.
        ASSERT_EQ(loaded.metadata.alpha->at(y, x), rgba.at(y, x, 3)) << x << "," << y;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(loaded.photo.at(y, x, c), rgba.at(y, x, c)) << x << "," << y;
      }
  }
}

TEST(PhotoTransparency, TransparencyKeysGiveAlpha) {
  TempDir dir;
  // Palette: entry 0 fully transparent, entry 1 half, entry 2 without tRNS entry (opaque).
  fixtures::PngSpec palette;
  palette.color_type = PNG_COLOR_TYPE_PALETTE;
  // Three palette entries, but tRNS lists alpha for only the first two; entry 2, beyond that list,
  // is opaque.
  palette.palette = {{10, 20, 30}, {200, 100, 50}, {1, 2, 3}};
  palette.palette_alpha = {0, 128};
  fixtures::write_bytes(dir / "p.png", fixtures::png_bytes(3, 1, Bytes{0, 1, 2}, palette));
  const LoadedPhoto p = load_photo(dir / "p.png");
  ASSERT_TRUE(p.metadata.alpha.has_value());
  // Each index maps to its entry's alpha: 0, 128, and 255 for the entry without one.
  EXPECT_EQ(p.metadata.alpha->data, (Bytes{0, 128, 255}));
  EXPECT_EQ(p.photo.data, (Bytes{10, 20, 30, 200, 100, 50, 1, 2, 3}));

  // RGB with one transparent color: 0 exactly there, 255 even one step away.
  fixtures::PngSpec key;
  // png_color_16 fields are index, red, green, blue and gray, so the transparent key color is RGB
  // (40, 50, 60).
  key.key = png_color_16{0, 40, 50, 60, 0};
  fixtures::write_bytes(dir / "k.png", fixtures::png_rgb(Image8{3, 1, 3}, key));  // placeholder size, rewritten below
  Image8 rgb(3, 1, 3);
  // The second pixel differs from the key by one step in blue and must stay opaque; the third is
  // black.
  rgb.data = {40, 50, 60, 40, 50, 61, 0, 0, 0};
  fixtures::write_bytes(dir / "k.png", fixtures::png_rgb(rgb, key));
  const LoadedPhoto k = load_photo(dir / "k.png");
  ASSERT_TRUE(k.metadata.alpha.has_value());
  EXPECT_EQ(k.metadata.alpha->data, (Bytes{0, 255, 255}));
  EXPECT_EQ(k.photo.data, rgb.data);

  // Gray with a transparent level.
  fixtures::PngSpec gray;
  gray.color_type = PNG_COLOR_TYPE_GRAY;
  // For gray images the gray field holds the key: level 90 is transparent.
  gray.key = png_color_16{0, 0, 0, 0, 90};
  fixtures::write_bytes(dir / "g.png", fixtures::png_bytes(2, 1, Bytes{90, 91}, gray));
  const LoadedPhoto g = load_photo(dir / "g.png");
  ASSERT_TRUE(g.metadata.alpha.has_value());
  EXPECT_EQ(g.metadata.alpha->data, (Bytes{0, 255}));
  // Gray samples are expanded to RGB triples; the key affects only alpha, not the colors.
  EXPECT_EQ(g.photo.data, (Bytes{90, 90, 90, 91, 91, 91}));
}

TEST(PhotoTransparency, OpaqueFormatsHaveNoAlpha) {
  TempDir dir;
  const Image8 stored = fixtures::smooth(8, 8);
  fixtures::write_bytes(dir / "a.png", fixtures::png_rgb(stored));
  fixtures::write_bytes(dir / "a.webp", fixtures::webp_bytes(stored));
  fixtures::write_bytes(dir / "a.jpg", fixtures::jpeg_bytes(stored));
  // Without alpha data or a transparency key, metadata.alpha stays empty.
  for (const char* name : {"a.png", "a.webp", "a.jpg"}) EXPECT_FALSE(load_photo(dir / name).metadata.alpha) << name;
}

// ---------------------------------------------------------------- pixel formats

TEST(PhotoFormats, GrayAndPaletteBecomeRgbAndTheContentDecidesTheFormat) {
  TempDir dir;
  fixtures::PngSpec gray;
  gray.color_type = PNG_COLOR_TYPE_GRAY;
  fixtures::write_bytes(dir / "gray.png", fixtures::png_bytes(3, 1, Bytes{0, 128, 255}, gray));
  // Gray samples become triples of the same value.
  EXPECT_EQ(load_photo(dir / "gray.png").photo.data, (Bytes{0, 0, 0, 128, 128, 128, 255, 255, 255}));

  fixtures::PngSpec low;
  low.color_type = PNG_COLOR_TYPE_GRAY;
  low.bit_depth = 1;
  // At one bit per pixel 0x40 is bits 0 and 1 for the first two pixels, and those two levels scale
  // to 0 and 255.
  fixtures::write_bytes(dir / "bits.png", fixtures::png_bytes(2, 1, Bytes{0x40}, low));
  EXPECT_EQ(load_photo(dir / "bits.png").photo.data, (Bytes{0, 0, 0, 255, 255, 255}));

  fixtures::TiffSpec white_is_zero;
  white_is_zero.samples = 1;
  white_is_zero.photometric = PHOTOMETRIC_MINISWHITE;
  fixtures::write_tiff(dir / "w.tif", 2, 1, Bytes{0, 200}, white_is_zero);
  // MINISWHITE inverts: stored 0 loads as 255 and stored 200 as 55.
  EXPECT_EQ(load_photo(dir / "w.tif").photo.data, (Bytes{255, 255, 255, 55, 55, 55}));

  fixtures::TiffSpec palette;
  palette.samples = 1;
  palette.photometric = PHOTOMETRIC_PALETTE;
  // The TIFF colormap is 16-bit and holds all 256 reds, then all greens, then all blues.
  palette.colormap.assign(3 * 256, 0);
  palette.colormap[1] = 0xFFFF;        // red of entry 1
  // 0x8080 divided by 257 is 128, the green the expected data carries for entry 2.
  palette.colormap[256 + 2] = 0x8080;  // green of entry 2
  fixtures::write_tiff(dir / "p.tif", 3, 1, Bytes{0, 1, 2}, palette);
  EXPECT_EQ(load_photo(dir / "p.tif").photo.data, (Bytes{0, 0, 0, 255, 0, 0, 0, 128, 0}));

  // An APNG whose animation control declares a single frame is a still photo.
  fixtures::PngSpec single;
  // The animation control names one frame, which the loader accepts as a still; two or more are
  // refused in the refusal test.
  single.animation_frames = 1;
  const Image8 still = fixtures::smooth(6, 4);
  fixtures::write_bytes(dir / "single.png", fixtures::png_rgb(still, single));
  EXPECT_EQ(load_photo(dir / "single.png").photo, still);

  // A PNG and a JPEG behind each other's suffixes.
  const Image8 stored = fixtures::smooth(8, 8);
  // The suffixes lie: the format is taken from the file's content.
  fixtures::write_bytes(dir / "really-png.jpg", fixtures::png_rgb(stored));
  EXPECT_EQ(load_photo(dir / "really-png.jpg").photo, stored);
  fixtures::write_bytes(dir / "really-jpeg.png", fixtures::jpeg_bytes(stored));
  // Only the width is checked, since JPEG loss rules out exact pixels.
  EXPECT_EQ(load_photo(dir / "really-jpeg.png").photo.width, 8);
}

TEST(PhotoFormats, CmykJpegWithoutProfileUsesThePlainConversion) {
  TempDir dir;
  Image8 cmyk(16, 8, 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      // Left half full cyan ink, right half no ink at all.
      const std::uint8_t ink[4] = {static_cast<std::uint8_t>(x < 8 ? 255 : 0), 0, 0, 0};  // cyan left, paper right
      for (int c = 0; c < 4; ++c) cmyk.at(y, x, c) = ink[c];
    }
  fixtures::JpegSpec plain;
  plain.input = JCS_CMYK;
  fixtures::write_bytes(dir / "plain.jpg", fixtures::jpeg_bytes(cmyk, plain));
  // Files with the Adobe marker are written with every CMYK sample inverted (255 minus v). The
  // loader must read both files as the same colors.
  Image8 inverted = cmyk;
  for (auto& v : inverted.data) v = static_cast<std::uint8_t>(255 - v);
  fixtures::JpegSpec adobe = plain;
  adobe.adobe_marker = true;
  fixtures::write_bytes(dir / "adobe.jpg", fixtures::jpeg_bytes(inverted, adobe));
  for (const char* name : {"plain.jpg", "adobe.jpg"}) {
    SCOPED_TRACE(name);
    const LoadedPhoto loaded = load_photo(dir / name);
    // The plain conversion turns full cyan into (0, 255, 255) and bare paper into white; tolerance
    // 3 covers JPEG loss.
    expect_color(loaded.photo, 4, 2, {0, 255, 255}, 3, "cyan");
    expect_color(loaded.photo, 4, 13, {255, 255, 255}, 3, "paper");
  }
}

// ---------------------------------------------------------------- color profiles

TEST(PhotoColor, WideGamutProfileIsConvertedAndItsAbsenceChangesNothing) {
  TempDir dir;
  const Bytes wide = fixtures::wide_gamut_profile();
  Image8 stored(64, 4, 3);
  // Fixed seed 11 makes the random samples, and thus the expected transform, repeatable.
  std::mt19937 random(11);
  for (auto& v : stored.data) v = static_cast<std::uint8_t>(random());
  fixtures::PngSpec with_profile;
  with_profile.icc = wide;
  fixtures::write_bytes(dir / "wide.png", fixtures::png_rgb(stored, with_profile));
  fixtures::write_bytes(dir / "plain.png", fixtures::png_rgb(stored));
  fixtures::WebpSpec webp;
  webp.icc = wide;
  fixtures::write_bytes(dir / "wide.webp", fixtures::webp_bytes(stored, webp));
  fixtures::TiffSpec tiff;
  tiff.icc = wide;
  fixtures::write_tiff(dir / "wide.tif", 64, 4, stored.data, tiff);

  // transform_with applies the wide-gamut profile into sRGB with Little CMS, the result the loader
  // must reproduce exactly.
  const Image8 expected = fixtures::transform_with(wide, stored);
  // Checks that the conversion moves some sample by more than 40, so that a loader ignoring the
  // profile could not pass.
  ASSERT_GT(max_difference(expected, stored), 40) << "the profile should matter";
  for (const char* name : {"wide.png", "wide.webp", "wide.tif"}) {
    SCOPED_TRACE(name);
    const LoadedPhoto loaded = load_photo(dir / name);
    EXPECT_EQ(loaded.photo, expected);
    // Every load carries the built-in sRGB profile, because converted pixels are sRGB.
    EXPECT_EQ(loaded.metadata.icc_profile, srgb_icc_profile());
  }
  const LoadedPhoto plain = load_photo(dir / "plain.png");
  // Without a profile the samples pass through untouched, yet still carry the sRGB profile.
  EXPECT_EQ(plain.photo, stored);
  EXPECT_EQ(plain.metadata.icc_profile, srgb_icc_profile());
}

TEST(PhotoColor, JpegRowsAreAllConvertedWhileDecoding) {
  // Large enough for many bands on both threads; the decoded values with the
  // profile must be exactly the transform of the values without it.
  TempDir dir;
  const Bytes wide = fixtures::wide_gamut_profile();
  Image8 stored = fixtures::smooth(700, 1100);
  // Every 37th row gets a sharp red ramp (x times 7, wrapping as a byte), so rows converted with
  // the wrong band or skipped stand out.
  for (int y = 0; y < stored.height; y += 37)
    for (int x = 0; x < stored.width; ++x) stored.at(y, x, 0) = static_cast<std::uint8_t>(x * 7);
  fixtures::JpegSpec plain;
  fixtures::JpegSpec profiled;
  profiled.icc = wide;
  fixtures::write_bytes(dir / "plain.jpg", fixtures::jpeg_bytes(stored, plain));
  fixtures::write_bytes(dir / "wide.jpg", fixtures::jpeg_bytes(stored, profiled));
  // Expected values come from decoding the plain JPEG, not from the stored pixels. Both files
  // encode the same pixels, so before conversion they decode identically.
  const Image8 expected = fixtures::transform_with(wide, load_photo(dir / "plain.jpg").photo);
  EXPECT_EQ(load_photo(dir / "wide.jpg").photo, expected);
}

TEST(PhotoColor, CmykJpegConvertsThroughItsProfile) {
  TempDir dir;
  const Bytes profile = fixtures::swapped_cmyk_profile();
  Image8 cmyk(32, 16, 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool left = x < 16;
      // Left half cyan ink only, right half yellow ink only (channel 2), no magenta or black.
      const std::uint8_t ink[4] = {static_cast<std::uint8_t>(left ? 255 : 0), 0,
                                   static_cast<std::uint8_t>(left ? 0 : 255), 0};
      for (int c = 0; c < 4; ++c) cmyk.at(y, x, c) = ink[c];
    }
  Image8 inverted = cmyk;
  for (auto& v : inverted.data) v = static_cast<std::uint8_t>(255 - v);
  fixtures::JpegSpec spec;
  spec.input = JCS_CMYK;
  spec.icc = profile;
  // Quality 100 keeps the encoded inks close enough for tolerance 8.
  spec.quality = 100;
  fixtures::write_bytes(dir / "plain.jpg", fixtures::jpeg_bytes(cmyk, spec));
  // The second file uses the Adobe marker with inverted samples and the same profile; both must
  // convert alike.
  spec.adobe_marker = true;
  fixtures::write_bytes(dir / "adobe.jpg", fixtures::jpeg_bytes(inverted, spec));
  for (const char* name : {"plain.jpg", "adobe.jpg"}) {
    SCOPED_TRACE(name);
    const LoadedPhoto loaded = load_photo(dir / name);
    // Through the profile cyan ink takes blue away (yellow), yellow ink takes red away (cyan);
    // the plain conversion would give the opposite.
    expect_color(loaded.photo, 8, 4, {255, 255, 0}, 8, "cyan ink");
    expect_color(loaded.photo, 8, 28, {0, 255, 255}, 8, "yellow ink");
    EXPECT_EQ(loaded.metadata.icc_profile, srgb_icc_profile());
  }
}

TEST(PhotoColor, BuiltInProfileIsSerializedSrgb) {
  const auto& icc = srgb_icc_profile();
  // An ICC header takes 128 bytes, so a real profile is longer.
  ASSERT_GT(icc.size(), 128u);
  // Offset 36 holds the ICC file signature and offset 16 the data color space; "RGB " has a
  // trailing space to fill four bytes.
  EXPECT_EQ(std::string(icc.begin() + 36, icc.begin() + 40), "acsp");
  EXPECT_EQ(std::string(icc.begin() + 16, icc.begin() + 20), "RGB ");
  // Little CMS must be able to parse the serialized profile back.
  cmsHPROFILE parsed = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  ASSERT_NE(parsed, nullptr);
  cmsCloseProfile(parsed);
}

TEST(PhotoColor, UnusableProfilesAreRefusedWithTheColorEnginesText) {
  TempDir dir;
  // A gray photo with a gray profile: its RGB rendition goes to the transform, which refuses the profile.
  fixtures::PngSpec gray;
  gray.color_type = PNG_COLOR_TYPE_GRAY;
  gray.icc = fixtures::gray_profile();
  fixtures::write_bytes(dir / "gray.png", fixtures::png_bytes(4, 1, Bytes{1, 2, 3, 4}, gray));
  fixtures::JpegSpec gray_jpeg;
  gray_jpeg.input = JCS_GRAYSCALE;
  gray_jpeg.icc = fixtures::gray_profile();
  Image8 gray_pixels(16, 16, 1);
  fixtures::write_bytes(dir / "gray.jpg", fixtures::jpeg_bytes(gray_pixels, gray_jpeg));
  // An RGB photo whose profile bytes are garbage.
  fixtures::JpegSpec garbage;
  // Bytes that form no valid profile, for an RGB JPEG; the TIFF below gets the same treatment.
  garbage.icc = Bytes(300, 0x5A);
  fixtures::write_bytes(dir / "garbage.jpg", fixtures::jpeg_bytes(fixtures::smooth(16, 16), garbage));
  fixtures::TiffSpec tiff;
  tiff.icc = Bytes(200, 0x11);
  fixtures::write_tiff(dir / "garbage.tif", 2, 1, Bytes(6, 9), tiff);

  for (const char* name : {"gray.png", "gray.jpg", "garbage.jpg", "garbage.tif"}) {
    SCOPED_TRACE(name);
    try {
      load_photo(dir / name);
      ADD_FAILURE() << "loaded";
    } catch (const ValueError& e) {
      const std::string text = e.what();
      // rfind at position 0 checks that the message starts with the prefix.
      EXPECT_EQ(text.rfind(kProfilePrefix, 0), 0u) << text;
      // More than three characters must follow the prefix, so the color engine's own text is
      // present.
      EXPECT_GT(text.size(), std::string(kProfilePrefix).size() + 3) << text;
    }
  }
}

// A PNG with an iCCP chunk placed as stored, whatever its profile: libpng's own
// writer refuses to write a profile that does not fit the colour type.
Bytes png_with_raw_profile(int width, int height, std::span<const std::uint8_t> samples, int color_type,
                           const Bytes& profile, bool damage_stream = false, int bit_depth = 8) {
  // The PNG is first written without a profile; the hand-made iCCP chunk is spliced in afterwards.
  fixtures::PngSpec spec;
  spec.color_type = color_type;
  spec.bit_depth = bit_depth;
  Bytes png = fixtures::png_bytes(width, height, samples, spec);
  // compressBound gives room for the worst case; compress then stores the real length in length,
  // used to trim the buffer.
  uLongf length = compressBound(static_cast<uLong>(profile.size()));
  Bytes compressed(length);
  compress(compressed.data(), &length, profile.data(), static_cast<uLong>(profile.size()));
  compressed.resize(length);
  // Halving the compressed data cuts the zlib stream short, so inflating it fails.
  if (damage_stream) compressed.resize(compressed.size() / 2);
  // Chunk type, the keyword "profile", its NUL terminator, then compression method 0 (deflate),
  // followed by the compressed profile.
  Bytes chunk = {'i', 'C', 'C', 'P', 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
  chunk.insert(chunk.end(), compressed.begin(), compressed.end());
  // The length field counts only the data after the 4-byte type, hence the subtraction.
  const std::uint32_t size = static_cast<std::uint32_t>(chunk.size() - 4);
  // PNG's CRC covers type and data together, which is the whole of chunk.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
  Bytes whole = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                 static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  whole.insert(whole.end(), chunk.begin(), chunk.end());
  for (int shift : {24, 16, 8, 0}) whole.push_back(static_cast<std::uint8_t>(crc >> shift));
  // Offset 33 is 8 signature bytes plus IHDR's 25 (length 4, type 4, data 13, CRC 4), so iCCP
  // comes right after IHDR, before any image data.
  png.insert(png.begin() + 33, whole.begin(), whole.end());  // after the signature and IHDR
  return png;
}

Bytes lab_profile() {
  // A Lab v4 profile serialized by the fixture; its color space fits no PNG color type.
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  return fixtures::save_profile(lab);
}

// libpng drops, with only a warning, a profile whose colour space does not fit
// the image. Such a PNG is handled as a JPEG or TIFF with the same profile: an
// RGB profile converts the grey photo's RGB rendition; a grey, CMYK or Lab
// profile on an RGB photo is refused by the colour engine; and a profile whose
// compressed data is damaged is refused too, never silently left out.
TEST(PhotoColor, PngProfilesThatDoNotFitTheImageAreNotDropped) {
  TempDir dir;
  const Image8 rgb = fixtures::smooth(16, 8);
  // Each of these profiles on an RGB PNG must reach the color engine and be refused, never
  // silently dropped.
  for (const auto& [name, profile] :
       {std::pair{"gray-profile.png", fixtures::gray_profile()},
        std::pair{"cmyk-profile.png", fixtures::swapped_cmyk_profile()}, std::pair{"lab-profile.png", lab_profile()}}) {
    SCOPED_TRACE(name);
    fixtures::write_bytes(dir / name, png_with_raw_profile(16, 8, rgb.data, PNG_COLOR_TYPE_RGB, profile));
    try {
      load_photo(dir / name);
      ADD_FAILURE() << "loaded";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(kProfilePrefix, 0), 0u) << e.what();
    }
  }
  fixtures::write_bytes(dir / "damaged.png", png_with_raw_profile(16, 8, rgb.data, PNG_COLOR_TYPE_RGB,
                                                                  fixtures::wide_gamut_profile(), true));
  try {
    load_photo(dir / "damaged.png");
    ADD_FAILURE() << "loaded";
  } catch (const ValueError& e) {
    // A truncated stream gets the loader's own fixed text, not the engine's.
    EXPECT_STREQ(e.what(), "Cannot interpret this photo's color profile: the embedded profile is damaged.");
  }

  const Bytes gray = {0, 40, 80, 120, 160, 200, 240, 255};
  fixtures::write_bytes(dir / "rgb-profile-on-gray.png",
                        png_with_raw_profile(8, 1, gray, PNG_COLOR_TYPE_GRAY, fixtures::wide_gamut_profile()));
  // The gray PNG is rendered as RGB by copying each gray level into all three channels; that
  // rendition goes through the RGB profile.
  Image8 rendition(8, 1);
  for (int x = 0; x < 8; ++x)
    for (int c = 0; c < 3; ++c) rendition.at(0, x, c) = gray[static_cast<std::size_t>(x)];
  EXPECT_EQ(load_photo(dir / "rgb-profile-on-gray.png").photo.data,
            fixtures::transform_with(fixtures::wide_gamut_profile(), rendition).data);
}

// ---------------------------------------------------------------- 16 bits per sample

// Samples spread over the whole 16-bit range, most of them between two 8-bit steps.
Image16 deep_photo(int width, int height, int channels = 3) {
  Image16 image(width, height, channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        image.at(y, x, c) = static_cast<std::uint16_t>((x * 3371 + y * 911 + c * 12345 + 77) % 65536);
  return image;
}

// The samples as a PNG stores them (big-endian) or as libtiff takes them (the machine's order).
Bytes png_samples(const Image16& image) {
  Bytes out;
  // High byte first, as PNG stores 16-bit samples: 3448 (0x0D78) becomes 0x0D, 0x78.
  for (std::uint16_t v : image.data) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}
Bytes tiff_samples(const Image16& image) {
  // A raw copy in the machine's byte order, which is what libtiff expects from the caller.
  Bytes out(image.data.size() * 2);
  std::memcpy(out.data(), image.data.data(), out.size());
  return out;
}

// Channels `first` to `first + count - 1` of an image.
Image16 channels_of(const Image16& image, int first, int count) {
  // For example channels_of(rgba, 3, 1) takes out the alpha plane and channels_of(rgba, 0, 3) the
  // color.
  Image16 out(image.width, image.height, count);
  for (std::size_t i = 0; i < image.pixel_count(); ++i)
    for (int c = 0; c < count; ++c) out.data[i * count + c] = image.data[i * image.channels + first + c];
  return out;
}

// Gray samples copied into three channels.
Image16 gray_to_rgb(const Image16& gray) {
  Image16 out(gray.width, gray.height, 3);
  for (std::size_t i = 0; i < gray.pixel_count(); ++i)
    for (int c = 0; c < 3; ++c) out.data[i * 3 + c] = gray.data[i];
  return out;
}

Image8 rounded_to_8_bits(const Image16& image) {
  Image8 out(image.width, image.height, image.channels);
  for (std::size_t i = 0; i < image.data.size(); ++i)
    out.data[i] = static_cast<std::uint8_t>(std::lround(image.data[i] / 257.0));
  return out;
}

TEST(PhotoDepth, SixteenBitPngAndTiffKeepEverySampleAndRoundToEightBitsForThePreview) {
  TempDir dir;
  // 21 x 13 leaves partial 16-pixel tiles on the right and at the bottom.
  const int w = 21, h = 13;  // not a multiple of the 16-pixel tiles
  struct Case {
    std::string name;
    Image16 rgb;
    std::optional<Image16> alpha;
  };
  std::vector<Case> cases;
  auto png = [&](const std::string& name, int color_type, int channels, bool interlaced = false) {
    const Image16 stored = deep_photo(w, h, channels);
    fixtures::PngSpec spec;
    spec.color_type = color_type;
    spec.bit_depth = 16;
    spec.interlaced = interlaced;
    fixtures::write_bytes(dir / name, fixtures::png_bytes(w, h, png_samples(stored), spec));
    // One or two channels mean gray, two or four mean alpha is the last channel. Gray is expected
    // back as three equal channels.
    const bool gray = channels <= 2;
    const bool alpha = channels == 2 || channels == 4;
    cases.push_back({name, gray ? gray_to_rgb(channels_of(stored, 0, 1)) : channels_of(stored, 0, 3),
                     alpha ? std::optional(channels_of(stored, channels - 1, 1)) : std::nullopt});
  };
  png("rgb.png", PNG_COLOR_TYPE_RGB, 3);
  png("rgba.png", PNG_COLOR_TYPE_RGB_ALPHA, 4);
  png("gray.png", PNG_COLOR_TYPE_GRAY, 1);
  png("gray-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 2);
  png("interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 4, true);

  auto tiff = [&](const std::string& name, fixtures::TiffSpec spec) {
    spec.bits = 16;
    const Image16 stored = deep_photo(w, h, spec.samples);
    fixtures::write_tiff(dir / name, w, h, tiff_samples(stored), spec);
    // One-sample TIFFs are gray and expected as three equal channels.
    Image16 rgb = spec.samples >= 3 ? channels_of(stored, 0, 3) : gray_to_rgb(channels_of(stored, 0, 1));
    // MINISWHITE stores inverted levels, so the expected color is 65535 minus each sample.
    if (spec.photometric == PHOTOMETRIC_MINISWHITE)
      for (auto& v : rgb.data) v = static_cast<std::uint16_t>(65535 - v);
    cases.push_back(
        {name, rgb, spec.extra_alpha ? std::optional(channels_of(stored, spec.samples - 1, 1)) : std::nullopt});
  };
  fixtures::TiffSpec strips;
  tiff("strips.tif", strips);
  fixtures::TiffSpec tiles;
  tiles.tile = 16;
  tiff("tiles.tif", tiles);
  fixtures::TiffSpec planar_alpha;
  planar_alpha.samples = 4;
  planar_alpha.extra_alpha = EXTRASAMPLE_UNASSALPHA;
  planar_alpha.planar = true;
  // Deflate-compressed planar data with alpha, a path other than the uncompressed strips above.
  planar_alpha.compression = COMPRESSION_ADOBE_DEFLATE;
  tiff("planar-alpha.tif", planar_alpha);
  fixtures::TiffSpec tiled_alpha = planar_alpha;
  tiled_alpha.planar = false;
  tiled_alpha.tile = 16;
  tiff("tiled-alpha.tif", tiled_alpha);
  fixtures::TiffSpec gray;
  gray.samples = 1;
  gray.photometric = PHOTOMETRIC_MINISBLACK;
  tiff("gray.tif", gray);
  fixtures::TiffSpec white_is_zero = gray;
  white_is_zero.photometric = PHOTOMETRIC_MINISWHITE;
  tiff("white-is-zero.tif", white_is_zero);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PhotoAtDepth loaded = load_photo_at_depth(dir / c.name);
    // A 16-bit source must come back as the 16-bit alternative of the variant.
    ASSERT_TRUE(std::holds_alternative<LoadedPhoto16>(loaded));
    const auto& deep = std::get<LoadedPhoto16>(loaded);
    EXPECT_EQ(deep.photo, c.rgb);
    // At 16 bits alpha sits in deep.alpha while metadata.alpha stays empty, as the next check
    // requires.
    EXPECT_EQ(deep.alpha, c.alpha);
    EXPECT_FALSE(deep.metadata.alpha);
    EXPECT_EQ(deep.metadata.icc_profile, srgb_icc_profile());

    const LoadedPhoto narrow = load_photo(dir / c.name);
    // The 8-bit path rounds both color and alpha with the same divide-by-257 rule.
    EXPECT_EQ(narrow.photo, rounded_to_8_bits(c.rgb));
    EXPECT_EQ(narrow.metadata.alpha, c.alpha ? std::optional(rounded_to_8_bits(*c.alpha)) : std::nullopt);
    // For these non-JPEG files the preview path gives the same pixels as the full 8-bit load.
    EXPECT_EQ(load_photo_for_preview(dir / c.name).photo, narrow.photo);
  }
  // Eight-bit files stay eight-bit.
  fixtures::write_bytes(dir / "eight.png", fixtures::png_rgb(fixtures::smooth(8, 8)));
  // An 8-bit file gives the 8-bit alternative of the variant.
  EXPECT_TRUE(std::holds_alternative<LoadedPhoto>(load_photo_at_depth(dir / "eight.png")));
}

TEST(PhotoDepth, SixteenBitFilesFollowTheRulesOfTheirEightBitTwins) {
  TempDir dir;
  const int w = 24, h = 16;
  const Image8 twin_rgba = [&] {
    Image8 image(w, h, 4);
    const Image8 rgb = fixtures::smooth(w, h);
    for (std::size_t i = 0; i < image.pixel_count(); ++i) {
      for (int c = 0; c < 3; ++c) image.data[i * 4 + c] = rgb.data[i * 3 + c];
      // Alpha cycles through i times 37 modulo 256, so different pixels get different levels.
      image.data[i * 4 + 3] = static_cast<std::uint8_t>(i * 37 % 256);
    }
    return image;
  }();
  // Every 8-bit sample v of a twin is 257 v in its 16-bit file, which is exactly the same color.
  auto widened = [](const Image8& image) {
    Image16 out(image.width, image.height, image.channels);
    // v times 257 puts the 8-bit value in both bytes, e.g. 128 becomes 32896 (0x8080), the same
    // fraction of full scale.
    for (std::size_t i = 0; i < image.data.size(); ++i) out.data[i] = static_cast<std::uint16_t>(image.data[i] * 257);
    return out;
  };
  // The profile goes in as stored: libpng's writer refuses one that does not fit.
  auto both_pngs = [&](const std::string& name, const Image8& pixels, int color_type, const Bytes& icc) {
    auto bytes = [&](std::span<const std::uint8_t> samples, int depth) {
      // A non-empty icc forces the hand-built iCCP chunk, whatever the color type.
      if (!icc.empty()) return png_with_raw_profile(w, h, samples, color_type, icc, false, depth);
      fixtures::PngSpec spec;
      spec.color_type = color_type;
      spec.bit_depth = depth;
      return fixtures::png_bytes(w, h, samples, spec);
    };
    fixtures::write_bytes(dir / (name + "-8.png"), bytes(pixels.data, 8));
    // The 16-bit twin carries the widened samples in PNG byte order.
    fixtures::write_bytes(dir / (name + "-16.png"), bytes(png_samples(widened(pixels)), 16));
    return std::pair(name + "-8.png", name + "-16.png");
  };
  auto both_tiffs = [&](const std::string& name, const Image8& pixels, fixtures::TiffSpec spec) {
    fixtures::write_tiff(dir / (name + "-8.tif"), w, h, pixels.data, spec);
    spec.bits = 16;
    // Only the bit depth changes between the two TIFFs; photometric, profile and samples stay the
    // same.
    fixtures::write_tiff(dir / (name + "-16.tif"), w, h, tiff_samples(widened(pixels)), spec);
    return std::pair(name + "-8.tif", name + "-16.tif");
  };
  Image8 gray(w, h, 1);
  // Levels i times 5 modulo 256, a varied gray ramp.
  for (std::size_t i = 0; i < gray.data.size(); ++i) gray.data[i] = static_cast<std::uint8_t>(i * 5 % 256);
  Image8 cmyk(w, h, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Cyan ink in the left half, yellow in the right, as in the CMYK tests above.
      const std::uint8_t ink[4] = {static_cast<std::uint8_t>(x < w / 2 ? 255 : 0), 0,
                                   static_cast<std::uint8_t>(x < w / 2 ? 0 : 255), 0};
      for (int c = 0; c < 4; ++c) cmyk.at(y, x, c) = ink[c];
    }
  fixtures::TiffSpec gray_spec;
  gray_spec.samples = 1;
  gray_spec.photometric = PHOTOMETRIC_MINISBLACK;
  gray_spec.icc = fixtures::gray_profile();
  fixtures::TiffSpec wrong_profile;
  // A gray profile on an RGB TIFF, a mismatch whose outcome the 8-bit twin decides.
  wrong_profile.icc = fixtures::gray_profile();
  fixtures::TiffSpec cmyk_spec;
  cmyk_spec.samples = 4;
  cmyk_spec.photometric = PHOTOMETRIC_SEPARATED;
  cmyk_spec.icc = fixtures::swapped_cmyk_profile();
  fixtures::TiffSpec wide_tiff;
  wide_tiff.icc = fixtures::wide_gamut_profile();

  const std::vector<std::pair<std::string, std::string>> twins = {
      both_pngs("rgba", twin_rgba, PNG_COLOR_TYPE_RGB_ALPHA, {}),
      both_pngs("wide", fixtures::smooth(w, h), PNG_COLOR_TYPE_RGB, fixtures::wide_gamut_profile()),
      both_pngs("gray-with-rgb-profile", gray, PNG_COLOR_TYPE_GRAY, fixtures::wide_gamut_profile()),
      both_pngs("gray-with-gray-profile", gray, PNG_COLOR_TYPE_GRAY, fixtures::gray_profile()),
      both_tiffs("gray-with-gray-profile", gray, gray_spec),
      both_tiffs("rgb-with-gray-profile", fixtures::smooth(w, h), wrong_profile),
      both_tiffs("cmyk", cmyk, cmyk_spec),
      both_tiffs("wide", fixtures::smooth(w, h), wide_tiff),
  };
  // Each pair must behave the same: the same error text, or photos within one step of each other
  // with equal alpha.
  for (const auto& [eight, sixteen] : twins) {
    SCOPED_TRACE(sixteen);
    std::optional<LoadedPhoto> a, b;
    std::string a_error, b_error;
    try {
      a = load_photo(dir / eight);
    } catch (const ValueError& e) {
      a_error = e.what();
    }
    try {
      b = load_photo(dir / sixteen);
    } catch (const ValueError& e) {
      b_error = e.what();
    }
    // Both errors stay empty when both loads succeed, so this also catches one side failing alone.
    EXPECT_EQ(b_error, a_error);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) {
      // When both fail, the shared text must be a profile refusal.
      EXPECT_EQ(b_error.rfind(kProfilePrefix, 0), 0u) << b_error;
      continue;
    }
    // One step is allowed since a conversion may round differently from 16-bit input.
    EXPECT_LE(max_difference(a->photo, b->photo), 1);
    // Alpha must be equal exactly: widened alpha rounds back to the same 8-bit value.
    EXPECT_EQ(a->metadata.alpha, b->metadata.alpha);
  }
}

TEST(PhotoTiff, TilesKeepColorsUnderZeroAlphaAndConvertThroughCmykAndLabProfiles) {
  TempDir dir;
  // 20 x 18 with 16-pixel tiles gives partial tiles at both edges.
  const int w = 20, h = 18;
  // RGBA with every other pixel fully transparent, in tiles: libtiff's RGBA
  // conversion would premultiply the colors of those pixels away.
  Image8 rgba(w, h, 4);
  const Image8 rgb = fixtures::smooth(w, h);
  for (std::size_t i = 0; i < rgba.pixel_count(); ++i) {
    for (int c = 0; c < 3; ++c) rgba.data[i * 4 + c] = rgb.data[i * 3 + c];
    // Odd pixel indexes get alpha 0, even ones 200: pixel (0, 1) is transparent and (0, 0) is not.
    rgba.data[i * 4 + 3] = i % 2 ? 0 : 200;
  }
  fixtures::TiffSpec tiled;
  tiled.samples = 4;
  tiled.extra_alpha = EXTRASAMPLE_UNASSALPHA;
  tiled.tile = 16;
  fixtures::write_tiff(dir / "rgba-tiles.tif", w, h, rgba.data, tiled);
  tiled.planar = true;
  fixtures::write_tiff(dir / "rgba-planar-tiles.tif", w, h, rgba.data, tiled);
  for (const char* name : {"rgba-tiles.tif", "rgba-planar-tiles.tif"}) {
    SCOPED_TRACE(name);
    const LoadedPhoto loaded = load_photo(dir / name);
    // The full RGB must equal the stored colors, including those under alpha 0.
    EXPECT_EQ(loaded.photo, rgb);
    ASSERT_TRUE(loaded.metadata.alpha);
    EXPECT_EQ(loaded.metadata.alpha->at(0, 1), 0);
    EXPECT_EQ(loaded.metadata.alpha->at(0, 0), 200);
  }

  // Tiled CMYK with a profile converts through it, as CMYK in strips does.
  Image8 cmyk(w, h, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Columns 0 to 9 carry cyan ink, 10 to 19 yellow.
      const std::uint8_t ink[4] = {static_cast<std::uint8_t>(x < 10 ? 255 : 0), 0,
                                   static_cast<std::uint8_t>(x < 10 ? 0 : 255), 0};
      for (int c = 0; c < 4; ++c) cmyk.at(y, x, c) = ink[c];
    }
  fixtures::TiffSpec cmyk_spec;
  cmyk_spec.samples = 4;
  cmyk_spec.photometric = PHOTOMETRIC_SEPARATED;
  cmyk_spec.icc = fixtures::swapped_cmyk_profile();
  cmyk_spec.tile = 16;
  fixtures::write_tiff(dir / "cmyk-tiles.tif", w, h, cmyk.data, cmyk_spec);
  const LoadedPhoto converted = load_photo(dir / "cmyk-tiles.tif");
  // Through the swapped profile cyan ink gives yellow and yellow ink gives cyan, as in the
  // strip-based CMYK test.
  expect_color(converted.photo, 9, 2, {255, 255, 0}, 8, "cyan ink");
  expect_color(converted.photo, 9, 17, {0, 255, 255}, 8, "yellow ink");

  // CIELAB samples (a* and b* signed) with a Lab profile go through that profile.
  Image8 lab(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // L* is 8-bit, mapping 0 to 255 onto 0 to 100, so 60 is about 23.5.
      lab.at(y, x, 0) = static_cast<std::uint8_t>(60 + x * 8);  // L* from 23.5 up
      // a* runs from -50 to 45 across the columns, stored as two's-complement bytes.
      lab.at(y, x, 1) = static_cast<std::uint8_t>(static_cast<std::int8_t>(x * 5 - 50));
      // b* runs from 40 down to -28 over the rows.
      lab.at(y, x, 2) = static_cast<std::uint8_t>(static_cast<std::int8_t>(40 - y * 4));
    }
  cmsHPROFILE lab_profile = cmsCreateLab4Profile(nullptr);
  fixtures::TiffSpec lab_spec;
  lab_spec.photometric = PHOTOMETRIC_CIELAB;
  lab_spec.icc = fixtures::save_profile(lab_profile);
  fixtures::write_tiff(dir / "lab.tif", w, h, lab.data, lab_spec);
  // What Little CMS makes of the same values in its own 8-bit encoding (a* and b* offset by 128).
  Image8 encoded = lab;
  for (std::size_t i = 0; i < encoded.pixel_count(); ++i)
    for (int c = 1; c < 3; ++c) encoded.data[i * 3 + c] = static_cast<std::uint8_t>(encoded.data[i * 3 + c] ^ 0x80);
  Image8 expected(w, h, 3);
  {
    cmsHPROFILE in = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    // Perceptual Lab to sRGB; the loader must give exactly these values for the TIFF with its Lab
    // profile.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_Lab_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsDoTransform(t, encoded.data.data(), expected.data.data(), static_cast<cmsUInt32Number>(encoded.pixel_count()));
    cmsDeleteTransform(t);
    cmsCloseProfile(out);
    cmsCloseProfile(in);
  }
  // Before, the RGB rendition met the Lab profile and was refused.
  EXPECT_EQ(load_photo(dir / "lab.tif").photo, expected);
}

// The layouts other than plain 8- or 16-bit gray, RGB and CMYK samples: gray
// and RGB under 8 bits, palettes, CIELAB without a profile, and JPEG-compressed
// YCbCr. Each is written with libtiff from stored samples.
struct TiffLayout {
  std::string name;
  int photometric = PHOTOMETRIC_RGB;
  int bits = 8;
  // One for gray and palette, three for RGB and CIELAB; tiff_layout_spec adds one for alpha.
  int colors = 3;                       // stored samples per pixel, alpha aside
  // Three blocks of 16-bit entries, all reds then all greens then all blues, each as long as the
  // palette.
  std::vector<std::uint16_t> colormap;  // palettes
  // COMPRESSION_JPEG marks the YCbCr case, which the no-alpha test writes as a 16 x 16 image.
  int compression = COMPRESSION_NONE;
  // The two stored colors, and the 8-bit RGB each is expected to load as
  // (nothing: as libtiff's own RGBA reader renders CIELAB).
  std::vector<std::vector<int>> stored;
  // Index 0 is expected in even columns and index 1 in odd ones, matching stored.
  std::vector<fixtures::Rgb> rgb;  // empty for CIELAB
  // When false, the no-alpha test skips its final comparison with libtiff's RGBA rendering.
  bool loaded_before = true;       // without alpha, libtiff's RGBA conversion read it
};

std::vector<TiffLayout> tiff_layouts() {
  // One map with 16 entries for 4-bit indexes and one with 256 for 8-bit, both filled with the
  // same two colors.
  std::vector<std::uint16_t> palette16(3 * 16, 0), palette256(3 * 256, 0);
  for (auto* map : {&palette16, &palette256}) {
    // n is the entry count, so the green block starts at n and the blue block at 2 n. In the table
    // rows below the levels scale to 255: 2-bit level 1 is 85, 4-bit level 6 is 6 times 17, or
    // 102, and white-is-zero level 12 is (15 minus 12) times 17, or 51.
    const std::size_t n = map->size() / 3;
    (*map)[5] = 0xFFFF;  // entry 5: saturated magenta
    (*map)[2 * n + 5] = 0xFFFF;
    (*map)[n + 9] = 0x8080;  // entry 9: half green, full blue
    (*map)[2 * n + 9] = 0xFFFF;
  }
  // clang-format off
  return {
      {"gray-1bit", PHOTOMETRIC_MINISBLACK, 1, 1, {}, COMPRESSION_NONE, {{1}, {0}}, {{255, 255, 255}, {0, 0, 0}}},
      {"gray-2bit", PHOTOMETRIC_MINISBLACK, 2, 1, {}, COMPRESSION_NONE, {{3}, {1}}, {{255, 255, 255}, {85, 85, 85}}},
      {"gray-4bit", PHOTOMETRIC_MINISBLACK, 4, 1, {}, COMPRESSION_NONE, {{15}, {6}}, {{255, 255, 255}, {102, 102, 102}}},
      {"white-is-zero-4bit", PHOTOMETRIC_MINISWHITE, 4, 1, {}, COMPRESSION_NONE, {{0}, {12}},
       {{255, 255, 255}, {51, 51, 51}}},
      {"rgb-4bit", PHOTOMETRIC_RGB, 4, 3, {}, COMPRESSION_NONE, {{15, 0, 15}, {0, 9, 15}},
       {{255, 0, 255}, {0, 153, 255}}, false},
      {"palette-4bit", PHOTOMETRIC_PALETTE, 4, 1, palette16, COMPRESSION_NONE, {{5}, {9}},
       {{255, 0, 255}, {0, 128, 255}}},
      {"palette-8bit", PHOTOMETRIC_PALETTE, 8, 1, palette256, COMPRESSION_NONE, {{5}, {9}},
       {{255, 0, 255}, {0, 128, 255}}},
      // L* 50, a* 80, b* -60 and L* 70, a* -70, b* 60, a* and b* signed.
      {"cielab", PHOTOMETRIC_CIELAB, 8, 3, {}, COMPRESSION_NONE, {{128, 80, 196}, {179, 186, 60}}, {}},
  };
  // clang-format on
}

// 4 x 2 pixels: the first color in even columns, the second in odd ones; with
// alpha, the top row's first two pixels are fully transparent and the rest opaque.
Bytes tiff_layout_samples(const TiffLayout& l, bool alpha) {
  // Full scale for the depth: 1 bit gives 1, 4 bits 15, 8 bits 255, used as the opaque alpha.
  const int top = (1 << l.bits) - 1;
  std::vector<int> samples;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const auto& color = l.stored[x % 2];
      samples.insert(samples.end(), color.begin(), color.end());
      // Alpha follows the color samples of each pixel. Only (0, 0) and (1, 0) are transparent.
      if (alpha) samples.push_back(y == 0 && x < 2 ? 0 : top);
    }
  // At 8 bits each sample is one byte; the lower depths are packed below.
  if (l.bits == 8) return Bytes(samples.begin(), samples.end());
  // Packed from each byte's highest bit, every row starting on a byte.
  const std::size_t per_row = samples.size() / 2;
  Bytes packed;
  for (int y = 0; y < 2; ++y) {
    int bit = 0;
    for (std::size_t i = 0; i < per_row; ++i) {
      // A new byte starts every 8 bits and at the start of each row, since bit restarts at 0 for
      // each row.
      if (bit % 8 == 0) packed.push_back(0);
      // Highest bit first: for 1-bit gray without alpha, samples 1, 0, 1, 0 shift by 7, 6, 5, 4
      // and pack to 0xA0. Depths 1, 2 and 4 divide 8, so a sample never spans two bytes.
      packed.back() |= static_cast<std::uint8_t>(samples[y * per_row + i] << (8 - l.bits - bit % 8));
      bit += l.bits;
    }
  }
  return packed;
}

fixtures::TiffSpec tiff_layout_spec(const TiffLayout& l, bool alpha) {
  fixtures::TiffSpec spec;
  spec.bits = l.bits;
  // With alpha one extra sample is declared, marked below as unassociated alpha, whose colors are
  // not premultiplied.
  spec.samples = l.colors + (alpha ? 1 : 0);
  spec.photometric = l.photometric;
  spec.colormap = l.colormap;
  spec.compression = l.compression;
  if (alpha) spec.extra_alpha = EXTRASAMPLE_UNASSALPHA;
  return spec;
}

// The two stored colors of `l` as libtiff's own RGBA reader renders them,
// from a file of two opaque pixels.
std::vector<fixtures::Rgb> as_libtiff_renders(const TempDir& dir, const TiffLayout& l) {
  // A separate two-pixel file per layout, written without alpha, so libtiff's rendering cannot
  // premultiply anything.
  const auto path = dir / (l.name + "-rendered.tif");
  Bytes samples;
  for (const auto& color : l.stored) samples.insert(samples.end(), color.begin(), color.end());
  fixtures::write_tiff(path, 2, 1, samples, tiff_layout_spec(l, false));
  std::vector<std::uint32_t> raster(2);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  // Asks for top-left orientation, so the raster rows are not flipped and raster[0] is the first
  // stored color.
  if (!tiff || !TIFFReadRGBAImageOriented(tiff, 2, 1, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    if (tiff) TIFFClose(tiff);
    ADD_FAILURE() << "libtiff could not render " << l.name;
    // After recording the failure, a two-entry result is still returned, so the caller's index x %
    // 2 stays valid.
    return {{0, 0, 0}, {0, 0, 0}};
  }
  TIFFClose(tiff);
  std::vector<fixtures::Rgb> rgb;
  // TIFFGetR, TIFFGetG and TIFFGetB pull each channel out of the packed 32-bit raster value.
  for (const std::uint32_t p : raster)
    rgb.push_back({static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                   static_cast<std::uint8_t>(TIFFGetB(p))});
  return rgb;
}

TEST(PhotoTiffLayouts, EveryLayoutKeepsItsStoredColorsUnderZeroAlpha) {
  TempDir dir;
  // Each layout in strips; those of whole bytes also planar and in tiles.
  std::vector<std::pair<TiffLayout, fixtures::TiffSpec>> cases;
  for (const TiffLayout& l : tiff_layouts()) {
    const fixtures::TiffSpec spec = tiff_layout_spec(l, true);
    cases.push_back({l, spec});
    // Packed layouts under 8 bits are written only in strips; whole-byte layouts also get a planar
    // and a tiled variant.
    if (l.bits < 8) continue;
    for (const bool tiled : {false, true}) {
      TiffLayout named = l;
      named.name += tiled ? "-tiles" : "-planar";
      fixtures::TiffSpec other = spec;
      if (tiled)
        other.tile = 16;
      else
        other.planar = true;
      cases.push_back({named, other});
    }
  }
  for (const auto& [l, spec] : cases) {
    SCOPED_TRACE(l.name);
    const auto path = dir / (l.name + "-alpha.tif");
    // Every case is 4 x 2 with alpha. The tiled variant declares 16-pixel tiles, larger than the
    // image.
    fixtures::write_tiff(path, 4, 2, tiff_layout_samples(l, true), spec);
    LoadedPhoto loaded;
    try {
      loaded = load_photo(path);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    ASSERT_EQ(loaded.photo.width, 4);
    ASSERT_TRUE(loaded.metadata.alpha.has_value());
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool transparent = y == 0 && x < 2;
        // Alpha follows the stored pattern: 0 for the first two pixels of the top row, full scale
        // elsewhere.
        EXPECT_EQ(loaded.metadata.alpha->at(y, x), transparent ? 0 : 255) << x << "," << y;
        // Before, the colors of the transparent pixels came out black, or the
        // layout was refused, or its alpha was dropped.
        const fixtures::Rgb expected = l.rgb.empty() ? as_libtiff_renders(dir, l)[x % 2] : l.rgb[x % 2];
        expect_color(loaded.photo, y, x, expected, 1, l.name + (transparent ? " under zero alpha" : " opaque"));
      }
  }
}

TEST(PhotoTiffLayouts, WithoutAlphaEveryLayoutLoadsAsLibtiffRendersIt) {
  TempDir dir;
  std::vector<TiffLayout> layouts = tiff_layouts();
  // JPEG-compressed YCbCr, from RGB samples; colors within JPEG's loss.
  TiffLayout ycbcr{"ycbcr-jpeg", PHOTOMETRIC_YCBCR, 8, 3, {}, COMPRESSION_JPEG, {{255, 0, 255}, {0, 128, 255}}, {}};
  layouts.push_back(ycbcr);
  for (const TiffLayout& l : layouts) {
    SCOPED_TRACE(l.name);
    const bool jpeg = l.compression == COMPRESSION_JPEG;
    // The JPEG case is 16 x 16; all other layouts use the 4 x 2 pattern.
    const int w = jpeg ? 16 : 4, h = jpeg ? 16 : 2;
    const auto path = dir / (l.name + ".tif");
    Bytes samples = tiff_layout_samples(l, false);
    if (jpeg) {
      samples.clear();
      // Every pixel magenta, written as RGB samples; the writer stores them as JPEG-compressed
      // YCbCr.
      for (int i = 0; i < w * h; ++i) samples.insert(samples.end(), {255, 0, 255});
    }
    fixtures::write_tiff(path, w, h, samples, tiff_layout_spec(l, false));
    LoadedPhoto loaded;
    try {
      loaded = load_photo(path);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();  // before, RGB under 8 bits
      continue;
    }
    EXPECT_FALSE(loaded.metadata.alpha.has_value());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // JPEG's case expects magenta within 4 steps; the others expect their table color or, for
        // CIELAB, libtiff's rendering, within 1.
        const fixtures::Rgb expected = jpeg            ? fixtures::Rgb{255, 0, 255}
                                       : l.rgb.empty() ? as_libtiff_renders(dir, l)[x % 2]
                                                       : l.rgb[x % 2];
        expect_color(loaded.photo, y, x, expected, jpeg ? 4 : 1, l.name);
      }
    // Layouts whose loaded_before is false skip the exact comparison with libtiff.
    if (!l.loaded_before) continue;
    // The same values as libtiff's own RGBA rendering.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
    TIFFClose(tiff);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = raster[static_cast<std::size_t>(y) * w + x];
        // Tolerance 0: the loader must reproduce libtiff's RGBA values exactly.
        expect_color(loaded.photo, y, x,
                     {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                      static_cast<std::uint8_t>(TIFFGetB(p))},
                     0, l.name + " as libtiff renders it");
      }
  }
}

TEST(PhotoTiffLayouts, SixteenBitCielabWithoutAProfileLoadsAsLibtiffRendersIt) {
  TempDir dir;
  // L*, a*, b* (a* and b* signed, in 1/256 steps): dark, saturated and light colors.
  const std::vector<std::array<int, 3>> lab = {
      {3000, 20 * 256, -10 * 256}, {32768, 80 * 256, -60 * 256}, {45875, -70 * 256, 60 * 256}, {65535, 0, 0}};
  const int w = static_cast<int>(lab.size());
  Bytes samples;
  for (const auto& px : lab)
    for (const int v : px) {
      // L* values above 32767 are stored as the matching negative int16 so the cast keeps the bit
      // pattern: 45875 minus 65536 is -19661, which is 45875 again as uint16. Negative a* such as
      // -70 times 256 becomes 47616.
      const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v > 32767 ? v - 65536 : v));
      const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
      samples.insert(samples.end(), bytes, bytes + 2);  // little-endian, as this machine and libtiff write
    }
  fixtures::TiffSpec spec;
  spec.bits = 16;
  spec.photometric = PHOTOMETRIC_CIELAB;
  const auto path = dir / "lab16.tif";
  fixtures::write_tiff(path, w, 1, samples, spec);
  // libtiff renders the file to 8-bit RGBA, the reference the 16-bit load must match.
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w));
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  ASSERT_TRUE(TIFFReadRGBAImageOriented(tiff, w, 1, raster.data(), ORIENTATION_TOPLEFT, 0));
  TIFFClose(tiff);
  // Without a profile the 16-bit load must still give the 16-bit alternative.
  const PhotoAtDepth loaded = load_photo_at_depth(path);
  ASSERT_TRUE(std::holds_alternative<LoadedPhoto16>(loaded));
  const Image16& photo = std::get<LoadedPhoto16>(loaded).photo;
  for (int x = 0; x < w; ++x) {
    const std::uint32_t p = raster[static_cast<std::size_t>(x)];
    // Expected 16-bit values are libtiff's 8-bit ones widened by 257, for example 200 becomes
    // 51400.
    const std::uint32_t expected[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
    // Before, these colors went through another Lab conversion and were up to 40 steps away.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(photo.at(0, x, c), expected[c] * 257) << x << "," << c;
  }
}

// ---------------------------------------------------------------- refusals

TEST(PhotoRefusals, UnsupportedLayoutsAreRefusedWithTheirTexts) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string expected;
  };
  std::vector<Case> cases;
  auto png = [&](const std::string& name, int color_type, int depth, int channels, const std::string& expected,
                 std::uint32_t frames = 0) {
    fixtures::PngSpec spec;
    spec.color_type = color_type;
    spec.bit_depth = depth;
    spec.animation_frames = frames;
    // Sample bytes for a 4 x 2 image: width times height times channels times depth over 8, e.g.
    // 16 bytes for 16-bit gray.
    fixtures::write_bytes(dir / name, fixtures::png_bytes(4, 2, Bytes(4 * 2 * channels * depth / 8, 0x40), spec));
    cases.push_back({name, expected});
  };
  png("animated.png", PNG_COLOR_TYPE_RGB, 8, 3, kMultipleFrames, 2);
  png("animated16.png", PNG_COLOR_TYPE_GRAY, 16, 1, kMultipleFrames, 3);  // the frame test comes first

  auto tiff = [&](const std::string& name, fixtures::TiffSpec spec, const std::string& expected) {
    // Whole bytes per sample, at least one: for 32-bit gray 4 x 2 x 1 x 4 gives 32 bytes.
    const int bytes = 4 * 2 * spec.samples * std::max(1, spec.bits / 8);
    fixtures::write_tiff(dir / name, 4, 2, Bytes(static_cast<std::size_t>(bytes), 0x20), spec);
    cases.push_back({name, expected});
  };
  fixtures::TiffSpec gray32;
  gray32.bits = 32;
  gray32.samples = 1;
  gray32.photometric = PHOTOMETRIC_MINISBLACK;
  // 32-bit integer gray is refused with the depth message, and so is 32-bit floating point below.
  tiff("gray32.tif", gray32, kOnly8Bit);
  fixtures::TiffSpec gray_float = gray32;
  gray_float.sample_format = SAMPLEFORMAT_IEEEFP;
  tiff("float.tif", gray_float, kOnly8Bit);
  fixtures::TiffSpec pages;
  pages.pages = 2;
  // Two pages in one TIFF get the multiple-frames text.
  tiff("pages.tif", pages, kMultipleFrames);

  fixtures::WebpSpec animation;
  animation.frames = 3;
  fixtures::write_bytes(dir / "animated.webp", fixtures::webp_bytes(fixtures::smooth(8, 8), animation));
  cases.push_back({"animated.webp", kMultipleFrames});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      load_photo(dir / c.name);
      ADD_FAILURE() << "loaded";
    } catch (const ValueError& e) {
      // The whole message must match, not just a prefix.
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
    // The preview path refuses the same files.
    EXPECT_THROW(load_photo_for_preview(dir / c.name), ValueError);
  }
}

TEST(PhotoRefusals, DamagedFilesFailWithTheDecodersText) {
  TempDir dir;
  const Image8 stored = fixtures::smooth(200, 150);
  // 200 x 150 is big enough that half the file cuts into the entropy-coded data.
  const Bytes jpeg = fixtures::jpeg_bytes(stored);
  fixtures::write_bytes(dir / "cut.jpg",
                        Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
  fixtures::JpegSpec progressive;
  progressive.progressive = true;
  const Bytes pjpeg = fixtures::jpeg_bytes(stored, progressive);
  fixtures::write_bytes(dir / "cut-progressive.jpg",
                        Bytes(pjpeg.begin(), pjpeg.begin() + static_cast<std::ptrdiff_t>(pjpeg.size() / 2)));
  // The decoder's text is passed through as the message, for baseline and progressive files alike.
  EXPECT_EQ(error_of(dir / "cut.jpg"), "Premature end of JPEG file.");
  EXPECT_EQ(error_of(dir / "cut-progressive.jpg"), "Premature end of JPEG file.");
  EXPECT_THROW(load_photo_for_preview(dir / "cut.jpg"), std::runtime_error);

  fixtures::JpegSpec profiled;
  profiled.icc = fixtures::wide_gamut_profile();
  const Bytes wide = fixtures::jpeg_bytes(stored, profiled);
  // Losing only the last 400 bytes also ends the data early; the profile in the file does not
  // change the message.
  fixtures::write_bytes(dir / "cut-wide.jpg", Bytes(wide.begin(), wide.end() - 400));
  EXPECT_EQ(error_of(dir / "cut-wide.jpg"), "Premature end of JPEG file.");

  const Bytes png = fixtures::png_rgb(stored);
  fixtures::write_bytes(dir / "cut.png", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)));
  // For the other formats only the exception type is fixed; EXPECT_THROW also accepts types
  // derived from std::runtime_error.
  EXPECT_THROW(load_photo(dir / "cut.png"), std::runtime_error);
  const Bytes webp = fixtures::webp_bytes(stored);
  fixtures::write_bytes(dir / "cut.webp",
                        Bytes(webp.begin(), webp.begin() + static_cast<std::ptrdiff_t>(webp.size() / 2)));
  EXPECT_THROW(load_photo(dir / "cut.webp"), std::runtime_error);
  // A whole TIFF is written first and then cut in half, since the TIFF writer works on paths.
  fixtures::write_tiff(dir / "whole.tif", 200, 150, stored.data, {});
  const Bytes tiff = fixtures::read_bytes(dir / "whole.tif");
  fixtures::write_bytes(dir / "cut.tif",
                        Bytes(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(tiff.size() / 2)));
  EXPECT_THROW(load_photo(dir / "cut.tif"), std::runtime_error);
}

// Bytes overwritten in the middle of the entropy-coded data (a spurious marker
// among them) leave a damaged but readable photo: libjpeg resynchronises and
// every viewer shows it. The rows before the damage decode as in the clean file.
TEST(PhotoLoading, JpegDamagedInTheMiddleOfItsDataDecodes) {
  TempDir dir;
  const Image8 stored = fixtures::smooth(200, 160);
  for (const bool progressive : {false, true}) {
    fixtures::JpegSpec spec;
    spec.progressive = progressive;
    const Bytes clean = fixtures::jpeg_bytes(stored, spec);
    // The last scan's data runs from after its header to the EOI marker.
    std::size_t sos = 0;
    // Keeps the last SOS marker found, which in a progressive file is the final scan.
    for (std::size_t i = 0; i + 1 < clean.size(); ++i)
      if (clean[i] == 0xFF && clean[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    // The two bytes after the marker are the big-endian segment length, which counts themselves,
    // so data starts right after the header.
    const std::size_t data = sos + 2 + (static_cast<std::size_t>(clean[sos + 2]) << 8 | clean[sos + 3]);
    // Three quarters of the way from the data start to the EOI marker at size minus 2: with data
    // at 600 and size 10000, (9398 times 3) / 4 is 7048, giving 7648.
    const std::size_t middle = data + (clean.size() - 2 - data) * 3 / 4;
    // Plain bytes, then a sequence that starts with an RST3 marker (0xFF 0xD3) in the wrong place.
    for (const Bytes& junk : {Bytes{0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46}, Bytes{0xFF, 0xD3, 0x00, 0x11, 0x22, 0x33}}) {
      Bytes damaged = clean;
      std::copy(junk.begin(), junk.end(), damaged.begin() + static_cast<std::ptrdiff_t>(middle));
      fixtures::write_bytes(dir / "clean.jpg", clean);
      fixtures::write_bytes(dir / "damaged.jpg", damaged);
      SCOPED_TRACE(std::string(progressive ? "progressive, " : "baseline, ") + (junk[0] == 0xFF ? "marker" : "bytes"));
      const Image8 whole = load_photo(dir / "clean.jpg").photo;
      Image8 photo;
      ASSERT_NO_THROW(photo = load_photo(dir / "damaged.jpg").photo);
      ASSERT_EQ(photo.width, 200);
      ASSERT_EQ(photo.height, 160);
      if (!progressive) {
        // 3 channels times 200 pixels times 16 rows: the top row of blocks, decoded before the
        // damage, must equal the clean decode. Progressive files are not checked this way, since
        // their later scans refine every row.
        const std::ptrdiff_t intact = 3 * 200 * 16;  // the first row of blocks
        EXPECT_TRUE(std::equal(photo.data.begin(), photo.data.begin() + intact, whole.data.begin()));
      }
      EXPECT_NO_THROW(load_photo_for_preview(dir / "damaged.jpg"));
    }
  }
}

TEST(PhotoRefusals, ForeignAndMissingFilesFailCleanly) {
  TempDir dir;
  // Seed 1 makes the noise repeatable.
  std::mt19937 random(1);
  Bytes noise(5000);
  for (auto& v : noise) v = static_cast<std::uint8_t>(random());
  fixtures::write_bytes(dir / "noise.jpg", noise);
  fixtures::write_bytes(dir / "empty.png", {});
  EXPECT_THROW(load_photo(dir / "noise.jpg"), ValueError);
  // Both random bytes and an empty file are refused with ValueError.
  EXPECT_THROW(load_photo(dir / "empty.png"), ValueError);
  // Opening failures surface as std::system_error, for a missing path and for a folder alike.
  EXPECT_THROW(load_photo(dir / "missing.jpg"), std::system_error);
  EXPECT_THROW(load_photo(dir.path()), std::system_error);  // a folder

  // Valid signatures followed by noise.
  const std::vector<Bytes> heads = {{0xFF, 0xD8, 0xFF, 0xE0},
                                    {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                                    {'I', 'I', 42, 0},
                                    {'M', 'M', 0, 42},
                                    {'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'W', 'E', 'B', 'P'}};
  for (std::size_t i = 0; i < heads.size(); ++i) {
    Bytes bytes = heads[i];
    bytes.insert(bytes.end(), noise.begin(), noise.begin() + 200);
    const auto path = dir / ("head" + std::to_string(i));
    fixtures::write_bytes(path, bytes);
    // A valid signature is not enough: each decoder must fail on the noise with a runtime_error or
    // a type derived from it.
    EXPECT_THROW(load_photo(path), std::runtime_error) << i;
    EXPECT_THROW(load_photo_for_preview(path), std::runtime_error) << i;
  }
}

TEST(PhotoRefusals, AbsurdDeclaredSizesAreRefusedBeforeDecoding) {
  TempDir dir;
  // A real 16 x 16 JPEG whose frame header claims 40000 x 40000 (1.6 gigapixels).
  Bytes jpeg = fixtures::jpeg_bytes(fixtures::smooth(16, 16));
  // Searches for the SOF0 marker; its segment holds length (2 bytes), precision (1), height (2),
  // then width (2), so height sits at i + 5 and width at i + 7.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // 40000 is 0x9C40, written high byte first.
      jpeg[i + 5] = 40000 >> 8;
      jpeg[i + 6] = 40000 & 0xFF;
      jpeg[i + 7] = 40000 >> 8;
      jpeg[i + 8] = 40000 & 0xFF;
      break;
    }
  fixtures::write_bytes(dir / "huge.jpg", jpeg);
  // 40000 squared is 1.6 billion pixels, over the 500-megapixel limit, so the size check fails
  // before any decoding.
  EXPECT_EQ(error_of(dir / "huge.jpg"),
            "This photo declares 40000 \u00d7 40000 pixels, more than the 500 megapixels this version can open.");
  // 20000 x 20000 is under the limit, but a file of a few hundred bytes cannot hold it.
  Bytes less = jpeg;
  for (std::size_t i = 2; i + 8 < less.size(); ++i)
    if (less[i] == 0xFF && less[i + 1] == 0xC0) {
      // 20000 squared is 400 million pixels, under the limit, but the file is far too small to
      // hold them.
      less[i + 5] = less[i + 7] = 20000 >> 8;
      less[i + 6] = less[i + 8] = 20000 & 0xFF;
      break;
    }
  fixtures::write_bytes(dir / "hollow.jpg", less);
  EXPECT_EQ(error_of(dir / "hollow.jpg"),
            "This photo declares 20000 \u00d7 20000 pixels, more than its file can hold; the file is damaged.");

  fixtures::PngSpec spec;
  spec.color_type = PNG_COLOR_TYPE_GRAY;
  Bytes png = fixtures::png_bytes(1, 1, Bytes{7}, spec);
  // IHDR width and height (at 16 and 20) set to 20000 x 20000, its CRC (at 29) made right again.
  png[16] = png[20] = 0;
  png[17] = png[21] = 0;
  png[18] = png[22] = 0x4E;
  png[19] = png[23] = 0x20;
  // The CRC covers the type at offset 12 and the 13 data bytes, 17 in all, and is stored high byte
  // first at offset 29.
  const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  fixtures::write_bytes(dir / "hollow.png", png);
  EXPECT_EQ(error_of(dir / "hollow.png"),
            "This photo declares 20000 \u00d7 20000 pixels, more than its file can hold; the file is damaged.");
}

// ---------------------------------------------------------------- preview path

TEST(PhotoPreview, JpegPreviewDecodesSmallerAndMatchesTheFullPath) {
  TempDir dir;
  fixtures::JpegSpec spec;
  spec.exif = fixtures::orientation_exif(6);
  spec.icc = fixtures::wide_gamut_profile();
  // 3000 x 2000 stored with orientation 6 and a profile, so the preview path must both turn and
  // convert.
  fixtures::write_bytes(dir / "big.jpg", fixtures::jpeg_bytes(fixtures::smooth(3000, 2000), spec));
  const LoadedPhoto full = load_photo(dir / "big.jpg");
  const LoadedPhoto preview = load_photo_for_preview(dir / "big.jpg");
  ASSERT_EQ(full.photo.width, 2000);
  // The full load is upright: 2000 wide and 3000 high.
  ASSERT_EQ(full.photo.height, 3000);
  // The preview is 480 x 720 upright; the smallest eighth keeping 960 x 1440
  // stored as 1440 x 960 is 4/8: 1500 x 1000 stored, 1000 x 1500 upright.
  EXPECT_EQ(preview.photo.width, 1000);
  EXPECT_EQ(preview.photo.height, 1500);
  const Image8 a = thumbnail(full.photo), b = thumbnail(preview.photo);
  ASSERT_EQ(a.width, 480);
  ASSERT_EQ(a.height, 720);
  ASSERT_EQ(b.width, a.width);
  ASSERT_EQ(b.height, a.height);
  // A few code values at most; the dark corner, steepened by the profile, is the worst place.
  EXPECT_LE(max_difference(a, b), 6);
  std::size_t beyond_two = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) beyond_two += std::abs(a.data[i] - b.data[i]) > 2;
  // Fewer than one sample in a thousand may differ by more than 2.
  EXPECT_LT(beyond_two, a.data.size() / 1000);
  // The preview carries the same EXIF and the sRGB profile as the full load.
  EXPECT_EQ(preview.metadata.exif, full.metadata.exif);
  EXPECT_EQ(preview.metadata.icc_profile, srgb_icc_profile());
}

TEST(PhotoPreview, SmallJpegsAndOtherFormatsLoadInFull) {
  TempDir dir;
  const Image8 stored = fixtures::smooth(800, 600);
  fixtures::write_bytes(dir / "a.jpg", fixtures::jpeg_bytes(stored));
  fixtures::write_bytes(dir / "a.png", fixtures::png_rgb(stored));
  // 800 x 600 needs at least 1440 x 1080 for its 720 x 540 preview: no scale qualifies.
  EXPECT_EQ(load_photo_for_preview(dir / "a.jpg").photo, load_photo(dir / "a.jpg").photo);
  // A PNG takes the full path, so its preview equals the stored pixels.
  EXPECT_EQ(load_photo_for_preview(dir / "a.png").photo, stored);
}

}  // namespace
}  // namespace fathomly
