/*
 * Tests read_exif_for_upright_copy and exif_orientation on EXIF blocks built by the fixtures or by
 * hand. parse re-reads each rewritten block with Exiv2 and also follows the main directory's
 * next-directory link by hand, so a test can check both the tags that remain and that no thumbnail
 * directory is chained after the main one. The cases cover both byte orders, missing, turning and
 * out-of-range orientations, blocks without the Exif prefix, unreadable blocks, main directories
 * that Exiv2 refuses, and pixel dimensions swapped for the upright size.
 */
#include "media/exif.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <tuple>

#include "tests/support/exif_blocks.h"

namespace fathomly {
namespace {

using fixtures::ascii;
using fixtures::Bytes;
using fixtures::ExifSpec;
using fixtures::rational;
using fixtures::short_tag;

struct Parsed {
  Exiv2::ExifData data;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  std::uint32_t next_ifd = 0;  // link from the main directory (a thumbnail directory when not 0)

  // text and number dereference the found entry without checking it, so they may only be called
  // for keys that are present; use has first otherwise.
  bool has(const std::string& key) const { return data.findKey(Exiv2::ExifKey(key)) != data.end(); }
  std::string text(const std::string& key) const { return data.findKey(Exiv2::ExifKey(key))->toString(); }
  long number(const std::string& key) const { return data.findKey(Exiv2::ExifKey(key))->toLong(); }
};

// Expects the "Exif\0\0" prefix followed by a TIFF header; offsets read by hand below are relative
// to the start of the TIFF header, not of the block.
Parsed parse(const std::vector<std::uint8_t>& block) {
  EXPECT_GE(block.size(), 14u);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 6), std::string("Exif\0\0", 6));
  Parsed p;
  const std::uint8_t* tiff = block.data() + 6;
  const auto size = static_cast<std::uint32_t>(block.size() - 6);
  p.order = Exiv2::ExifParser::decode(p.data, tiff, size);
  // A first byte of 'M' marks "MM" big-endian data; anything else is read as little-endian.
  const bool big = tiff[0] == 'M';
  auto u16 = [&](std::size_t at) { return big ? (tiff[at] << 8 | tiff[at + 1]) : (tiff[at] | tiff[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return big ? (std::uint32_t{tiff[at]} << 24 | tiff[at + 1] << 16 | tiff[at + 2] << 8 | tiff[at + 3])
               : (tiff[at] | tiff[at + 1] << 8 | tiff[at + 2] << 16 | std::uint32_t{tiff[at + 3]} << 24);
  };
  const std::uint32_t ifd0 = u32(4);
  // A directory is a 2-byte entry count, 12 bytes per entry, then a 4-byte link; for example, a
  // main directory at 8 with 5 entries has its link at 8 + 2 + 60 = 70.
  p.next_ifd = u32(ifd0 + 2 + 12 * static_cast<std::size_t>(u16(ifd0)));
  return p;
}

// 513 and 514 are the JPEG thumbnail offset and length, and the four-byte thumbnail is a bare JPEG
// start and end marker; GPS tag 2 holds three rationals, 12/1 30/1 0/1.
ExifSpec camera_block(bool big_endian) {
  ExifSpec spec;
  spec.big_endian = big_endian;
  spec.main = {ascii(271, "Brinvale"), ascii(272, "Depth One"), short_tag(274, 6), fixtures::long_tag(513, 4000),
               fixtures::long_tag(514, 1200)};
  spec.exif = {rational(33434, 1, 125), short_tag(34855, 400)};
  spec.gps = {ascii(1, "N"), {2, 5, {12, 1, 30, 1, 0, 1}, {}}};
  spec.thumbnail = Bytes{0xFF, 0xD8, 0xFF, 0xD9};
  return spec;
}

// The orientation is reported as the source's 6 but written as 1, the byte order is kept, and
// every thumbnail trace is gone: the pointers, the Thumbnail group and the link.
TEST(ExifRewrite, CameraBlockKeepsItsDirectoriesAndLosesTheThumbnail) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const UprightExif result = read_exif_for_upright_copy(fixtures::exif_block(camera_block(big)));
    EXPECT_EQ(result.orientation, 6);
    ASSERT_TRUE(result.block.has_value());
    const Parsed p = parse(*result.block);
    EXPECT_EQ(p.order, big ? Exiv2::bigEndian : Exiv2::littleEndian);
    EXPECT_EQ(p.number("Exif.Image.Orientation"), 1);
    EXPECT_EQ(p.text("Exif.Image.Make"), "Brinvale");
    EXPECT_EQ(p.text("Exif.Image.Model"), "Depth One");
    EXPECT_FALSE(p.has("Exif.Image.JPEGInterchangeFormat"));
    EXPECT_FALSE(p.has("Exif.Image.JPEGInterchangeFormatLength"));
    EXPECT_EQ(p.text("Exif.Photo.ExposureTime"), "1/125");
    EXPECT_EQ(p.number("Exif.Photo.ISOSpeedRatings"), 400);
    EXPECT_EQ(p.text("Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(p.text("Exif.GPSInfo.GPSLatitude"), "12/1 30/1 0/1");
    EXPECT_EQ(p.next_ifd, 0u) << "a thumbnail directory was carried";
    for (const auto& datum : p.data) EXPECT_NE(datum.groupName(), "Thumbnail") << datum.key();
  }
}

// A block without Orientation reports 0 yet still gets an Orientation of 1 written.
TEST(ExifRewrite, MissingOrientationIsAddedAsOne) {
  ExifSpec spec;
  spec.main = {ascii(271, "Brinvale")};
  const UprightExif result = read_exif_for_upright_copy(fixtures::exif_block(spec));
  EXPECT_EQ(result.orientation, 0);
  ASSERT_TRUE(result.block.has_value());
  EXPECT_EQ(parse(*result.block).number("Exif.Image.Orientation"), 1);
}

// With Orientation the only photo tag, removing the turn leaves nothing to keep, so no block is
// returned; the thumbnail directory does not count as a tag.
TEST(ExifRewrite, OnlyATurningOrientationLeavesNoBlock) {
  for (int orientation = 2; orientation <= 8; ++orientation) {
    ExifSpec spec;
    spec.main = {short_tag(274, static_cast<std::uint32_t>(orientation))};
    spec.thumbnail = Bytes{0xFF, 0xD8, 0xFF, 0xD9};  // a thumbnail directory is not a tag of the photo
    const UprightExif result = read_exif_for_upright_copy(fixtures::exif_block(spec));
    EXPECT_EQ(result.orientation, orientation);
    EXPECT_FALSE(result.block.has_value()) << orientation;
  }
}

// 9 lies outside the 1 to 8 range, yet it is reported as read and, like 1, still rewritten as 1 in
// a kept block.
TEST(ExifRewrite, OrientationOneOrUnknownIsATagThatStays) {
  for (const int orientation : {1, 9}) {
    ExifSpec spec;
    spec.main = {short_tag(274, static_cast<std::uint32_t>(orientation))};
    const UprightExif result = read_exif_for_upright_copy(fixtures::exif_block(spec));
    EXPECT_EQ(result.orientation, orientation);
    ASSERT_TRUE(result.block.has_value()) << orientation;
    EXPECT_EQ(parse(*result.block).number("Exif.Image.Orientation"), 1);
  }
}

// A bare TIFF block is accepted, and parse's prefix check shows that the output gains the Exif
// prefix.
TEST(ExifRewrite, BlocksWithoutPrefixAreRead) {
  ExifSpec spec = camera_block(false);
  spec.prefix = false;
  const UprightExif result = read_exif_for_upright_copy(fixtures::exif_block(spec));
  EXPECT_EQ(result.orientation, 6);
  ASSERT_TRUE(result.block.has_value());
  EXPECT_EQ(parse(*result.block).text("Exif.Image.Make"), "Brinvale");
}

// In order: empty, prefix only, a main directory offset of 0x7FFFFFFF, and 300 bytes with no
// byte-order mark.
TEST(ExifRewrite, UnreadableBlocksCountAsHoldingNoTags) {
  const std::vector<Bytes> blocks = {
      {},
      Bytes{'E', 'x', 'i', 'f', 0, 0},
      Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F},  // directory far beyond the end
      Bytes(300, 0xAB),
  };
  for (const auto& block : blocks) {
    const UprightExif result = read_exif_for_upright_copy(block);
    EXPECT_EQ(result.orientation, 0);
    EXPECT_FALSE(result.block.has_value());
  }
  // A directory count running past the end of the data.
  Bytes cut = fixtures::exif_block(camera_block(false));
  // Twenty bytes keep the prefix, the header, the entry count and four bytes of the first entry;
  // only the absence of an exception is checked.
  cut.resize(20);
  EXPECT_NO_THROW(read_exif_for_upright_copy(cut));
}

// A little-endian block whose main directory states `declared` entries while
// only its first three follow (Make "Brv", Orientation 6, an Exif directory
// with ISO 400), then `tail` (the Exif directory is placed after it).
Bytes partly_readable_block(std::uint16_t declared, const Bytes& tail) {
  // The header's offset of 8 places the main directory immediately after it.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Offsets count from the TIFF header, so with an empty tail the Exif directory starts at 8 + 2 +
  // 36 = 46.
  const unsigned exif_at = static_cast<unsigned>(8 + 2 + 3 * 12 + tail.size());
  u16(declared);
  // An ASCII value of four bytes fits inside the entry, so "Brv" and its NUL are stored inline.
  u16(271), u16(2), u32(4), b.insert(b.end(), {'B', 'r', 'v', 0});
  u16(274), u16(3), u32(1), u16(6), u16(0);
  // Tag 0x8769 is a LONG pointing at the Exif directory; the main directory writes no link of its
  // own, so a reader trusting the declared count runs on into the tail.
  u16(0x8769), u16(4), u32(1), u32(exif_at);
  b.insert(b.end(), tail.begin(), tail.end());
  // The Exif directory has one entry, ISO (0x8827) as a SHORT of 400, followed by a zero link.
  u16(1), u16(0x8827), u16(3), u32(1), u16(400), u16(0), u32(0);
  return b;
}

TEST(ExifRewrite, AMainDirectoryExiv2RefusesStillGivesItsOrientationAndSoundTags) {
  // Exiv2 reads no directory of more than 256 entries, nor one cut short; the
  // entries after the sound ones are out of order, or of no type.
  const Bytes disorder = {0x10, 0x01, 2, 0, 4, 0, 0, 0, 'X', 0, 0, 0};  // tag 272 after 0x8769
  // The entry is tag 0x9000 with type 0.
  const Bytes no_type = {0x00, 0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"300 entries stated", partly_readable_block(300, {})},
      {"cut short", partly_readable_block(40, {})},
      {"followed by entries out of order", partly_readable_block(300, disorder)},
      {"followed by an entry of no type", partly_readable_block(300, no_type)},
  };
  for (const auto& [name, block] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(exif_orientation(block), 6);
    const UprightExif result = read_exif_for_upright_copy(block);
    EXPECT_EQ(result.orientation, 6);
    ASSERT_TRUE(result.block.has_value());
    const Parsed p = parse(*result.block);
    EXPECT_EQ(p.number("Exif.Image.Orientation"), 1);
    EXPECT_EQ(p.text("Exif.Image.Make"), "Brv");
    EXPECT_EQ(p.number("Exif.Photo.ISOSpeedRatings"), 400);
    EXPECT_FALSE(p.has("Exif.Image.Model"));
  }
}

TEST(ExifRewrite, PixelDimensionsPresentBecomeTheUprightSize) {
  // The photo is 40 x 24 as stored; orientations 6 and 8 swap the sides, so the upright dimensions
  // become 24 x 40.
  for (const auto& [orientation, width, height] : {std::tuple{1, 40u, 24u}, {6, 24u, 40u}, {8, 24u, 40u}}) {
    SCOPED_TRACE(orientation);
    ExifSpec spec = camera_block(false);
    // Index 2 of the main directory is the Orientation entry in camera_block.
    spec.main[2] = short_tag(274, static_cast<std::uint32_t>(orientation));
    spec.exif.push_back(fixtures::long_tag(40962, 4000));  // PixelXDimension
    spec.exif.push_back(short_tag(40963, 3000));           // PixelYDimension, as a SHORT
    const UprightExif result = read_exif_for_upright_copy(fixtures::exif_block(spec), 40, 24);
    ASSERT_TRUE(result.block.has_value());
    const Parsed p = parse(*result.block);
    EXPECT_EQ(p.number("Exif.Photo.PixelXDimension"), width);
    EXPECT_EQ(p.number("Exif.Photo.PixelYDimension"), height);
  }
  // Absent dimensions are not added.
  const UprightExif plain = read_exif_for_upright_copy(fixtures::exif_block(camera_block(false)), 40, 24);
  ASSERT_TRUE(plain.block.has_value());
  EXPECT_FALSE(parse(*plain.block).has("Exif.Photo.PixelXDimension"));
}

}  // namespace
}  // namespace fathomly
