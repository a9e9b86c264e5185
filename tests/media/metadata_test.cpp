/*
 * Tests how XMP and IPTC metadata are prepared for a written copy and how write_jpeg stores them.
 * Exiv2 builds and reads back the XMP packets. IPTC datasets are put together by hand. segments()
 * walks a written JPEG's marker segments to pull out the stored payloads, so every result is
 * checked through an independent reader.
 */
#include "media/metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "media/jpeg_writer.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each key must be a full Exiv2 XMP key such as "Xmp.xmp.Rating"; Exiv2 serialises the whole set
// into one packet string.
std::string packet_with(const std::map<std::string, std::string>& properties) {
  Exiv2::XmpData xmp;
  for (const auto& [key, value] : properties) xmp[key] = value;
  std::string packet;
  Exiv2::XmpParser::encode(packet, xmp);
  return packet;
}

// A decode failure is recorded in the test, but the partly filled data is still returned.
Exiv2::XmpData parsed(const std::string& packet) {
  Exiv2::XmpData xmp;
  EXPECT_EQ(Exiv2::XmpParser::decode(xmp, packet), 0);
  return xmp;
}

// "(absent)" tells a missing property apart from one whose value is empty.
std::string value(const Exiv2::XmpData& xmp, const std::string& key) {
  const auto it = xmp.findKey(Exiv2::XmpKey(key));
  return it == xmp.end() ? "(absent)" : it->toString();
}

TEST(XmpForACopy, OrientationAndSizesDescribeTheWrittenPictureAndOtherPropertiesStay) {
  const std::string source = packet_with({{"Xmp.xmp.Rating", "4"},
                                          {"Xmp.tiff.Orientation", "8"},
                                          {"Xmp.exif.PixelXDimension", "6000"},
                                          {"Xmp.tiff.ImageLength", "4000"},
                                          {"Xmp.photoshop.City", "Hurghada"}});
  // The width and height given here replace the source's size fields, so the width key becomes 300
  // and the length key 200, while orientation 8 becomes 1.
  const auto packet = prepare_xmp(bytes_of(source), 300, 200);
  ASSERT_TRUE(packet);
  const auto xmp = parsed(*packet);
  EXPECT_EQ(value(xmp, "Xmp.xmp.Rating"), "4");
  EXPECT_EQ(value(xmp, "Xmp.photoshop.City"), "Hurghada");
  EXPECT_EQ(value(xmp, "Xmp.tiff.Orientation"), "1");
  EXPECT_EQ(value(xmp, "Xmp.exif.PixelXDimension"), "300");
  EXPECT_EQ(value(xmp, "Xmp.tiff.ImageLength"), "200");
  // Fields the source did not have are not invented.
  EXPECT_EQ(value(xmp, "Xmp.exif.PixelYDimension"), "(absent)");
  EXPECT_EQ(value(xmp, "Xmp.tiff.ImageWidth"), "(absent)");
}

TEST(XmpForACopy, PacketsThatCannotBeReadAreLeftOut) {
  const std::vector<std::string> packets = {
      "",
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF",  // cut short
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description><xmp:Rating>5</rdf:Description>"
      "</rdf:RDF></x:xmpmeta>",  // undeclared prefix, mismatched element
      std::string(64, '\0'),
  };
  for (const auto& text : packets) EXPECT_FALSE(prepare_xmp(bytes_of(text), 10, 10)) << text;
}

TEST(XmpForACopy, AHugePacketIsCutToTheLimitByDroppingItsLargestProperties) {
  const std::string huge(1200 * 1024, 'x');
  const std::string source = packet_with({{"Xmp.xmp.Rating", "5"},
                                          {"Xmp.dc.subject", "reef"},
                                          {"Xmp.photoshop.Instructions", huge},
                                          {"Xmp.tiff.Orientation", "6"}});
  // The source must exceed a mebibyte, so the unlimited result keeps the whole value while the
  // limited ones have to drop something.
  ASSERT_GT(source.size(), 1024u * 1024u);

  const auto whole = prepare_xmp(bytes_of(source), 8, 8);
  ASSERT_TRUE(whole);
  EXPECT_EQ(value(parsed(*whole), "Xmp.photoshop.Instructions").size(), huge.size());

  // Both paths must agree: cutting while preparing, and cutting a packet that was already
  // prepared. The 1.2 MiB value is the largest property, so it goes and the small ones stay.
  for (const auto& fitted : {prepare_xmp(bytes_of(source), 8, 8, JPEG_XMP_LIMIT), fit_xmp(*whole, JPEG_XMP_LIMIT)}) {
    ASSERT_TRUE(fitted);
    EXPECT_LE(fitted->size(), JPEG_XMP_LIMIT);
    const auto xmp = parsed(*fitted);
    EXPECT_EQ(value(xmp, "Xmp.xmp.Rating"), "5");
    EXPECT_EQ(value(xmp, "Xmp.dc.subject"), "reef");
    EXPECT_EQ(value(xmp, "Xmp.tiff.Orientation"), "1");
    EXPECT_EQ(value(xmp, "Xmp.photoshop.Instructions"), "(absent)");
  }
}

// IPTC-IIM datasets: 0x1C, record, dataset, two-byte length, data.
Bytes dataset(std::uint8_t record, std::uint8_t number, const std::string& data, int declared = -1) {
  // A non-negative `declared` overrides the real data size, which lets a dataset claim more bytes
  // than it holds; the value is cut to 16 bits.
  const auto length = static_cast<std::uint16_t>(declared < 0 ? data.size() : declared);
  // The length is big-endian: "reef" as 2:25 becomes 1C 02 19 00 04 followed by the four letters.
  Bytes out = {0x1C, record, number, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::string> keywords(const Bytes& iptc) {
  Exiv2::IptcData data;
  EXPECT_EQ(Exiv2::IptcParser::decode(data, iptc.data(), static_cast<std::uint32_t>(iptc.size())), 0)
      << "the prepared records do not read back cleanly";
  std::vector<std::string> out;
  for (const auto& d : data)
    if (d.key() == "Iptc.Application2.Keywords") out.push_back(d.toString());
  return out;
}

TEST(IptcForACopy, RecordsAreReadFromDatasetsOrPhotoshopResourcesUpToTheFirstDamagedOne) {
  Bytes good = dataset(2, 25, "reef");
  const Bytes turtle = dataset(2, 25, "turtle");
  good.insert(good.end(), turtle.begin(), turtle.end());
  Bytes damaged = good;
  const Bytes overlong = dataset(2, 25, "wreck", 5000);  // says 5000 bytes, holds 5
  damaged.insert(damaged.end(), overlong.begin(), overlong.end());

  // "Photoshop 3.0" and its NUL make the 14-byte signature that starts the resource list.
  Bytes photoshop = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  // After the 8BIM signature come a two-byte id, an empty name as two zero bytes, a four-byte size
  // of 2 and the two data bytes.
  const Bytes other = {'8', 'B', 'I', 'M', 0x04, 0x0C, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB};  // a thumbnail resource
  photoshop.insert(photoshop.end(), other.begin(), other.end());
  // The IPTC resource wraps the damaged datasets, so the Photoshop case also has to stop at the
  // overlong record.
  const Bytes resource = photoshop_iptc_resource(damaged);
  photoshop.insert(photoshop.end(), resource.begin(), resource.end());

  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"datasets", good}, {"damaged datasets", damaged}, {"Photoshop resources", photoshop}};
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    const auto iptc = prepare_iptc(data);
    ASSERT_TRUE(iptc);
    EXPECT_EQ(keywords(*iptc), (std::vector<std::string>{"reef", "turtle"}));
  }
  // A damaged first dataset leaves nothing to keep, and bytes that never begin with 0x1C hold no
  // dataset at all.
  EXPECT_FALSE(prepare_iptc(dataset(2, 25, "wreck", 5000)));
  EXPECT_FALSE(prepare_iptc(Bytes(40, 0x55)));
}

TEST(IptcForACopy, RecordsBeyondTheLimitAreLeftOutFromTheEnd) {
  Bytes data;
  for (int i = 0; i < 300; ++i) {
    // Each keyword is about 210 bytes plus a 5-byte header, so the 300 of them come to roughly 64
    // KB.
    const Bytes one = dataset(2, 25, "keyword " + std::to_string(i) + std::string(200, 'k'));  // 2:25 Keywords
    data.insert(data.end(), one.begin(), one.end());
  }
  const auto iptc = prepare_iptc(data, JPEG_IPTC_LIMIT);
  ASSERT_TRUE(iptc);
  EXPECT_LE(iptc->size(), JPEG_IPTC_LIMIT);
  const auto kept = keywords(*iptc);
  // More than 200 records must survive, and the first one still does, so trimming takes records
  // from the end.
  ASSERT_GT(kept.size(), 200u);
  // rfind at position 0 is a prefix test; the trailing 'k' pins the number to exactly 0.
  EXPECT_EQ(kept.front().rfind("keyword 0k", 0), 0u) << kept.front();
}

// The payloads of a JPEG's APPn segments (n = `marker` - 0xE0) that begin with `prefix`.
std::vector<Bytes> segments(const std::filesystem::path& path, std::uint8_t marker, const std::string& prefix) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytes> out;
  // The walk starts after the two-byte start-of-image marker. It stops at the start of scan (0xDA)
  // or at any byte that is not 0xFF.
  for (std::size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA;) {
    // The big-endian segment length counts its own two bytes, so the payload runs from at + 4 to
    // at + 2 + length, with the prefix then removed.
    const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
    const Bytes payload(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    if (file[at + 1] == marker && payload.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), payload.begin()))
      out.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(prefix.size()), payload.end());
    at += 2 + length;
  }
  return out;
}

TEST(JpegMetadataSegments, XmpFillsOneSegmentUpToItsLimitAndIptcGoesIntoAPhotoshopResource) {
  testing::TempDir dir;
  const Image8 photo(16, 8, 3);
  // The packet is exactly JPEG_XMP_LIMIT bytes, and it must still fit unchanged in a single
  // segment.
  const std::string xmp(JPEG_XMP_LIMIT, 'x');
  const Bytes iptc = dataset(2, 25, "reef");
  ExtraMetadata extra;
  extra.xmp = xmp;
  extra.iptc = iptc;
  write_jpeg(dir / "full.jpg", photo, {}, {}, 95, extra);
  // The 29-byte prefix is the XMP namespace string with its NUL; the 14-byte APP13 prefix is
  // "Photoshop 3.0" with its NUL.
  const auto xmp_segments = segments(dir / "full.jpg", 0xE1, std::string("http://ns.adobe.com/xap/1.0/", 29));
  ASSERT_EQ(xmp_segments.size(), 1u);
  EXPECT_EQ(xmp_segments[0], Bytes(xmp.begin(), xmp.end()));
  const auto app13 = segments(dir / "full.jpg", 0xED, std::string("Photoshop 3.0", 14));
  ASSERT_EQ(app13.size(), 1u);
  // The APP13 payload holds Photoshop resources, which prepare_iptc also reads, so the stored
  // keyword comes back.
  const auto read = prepare_iptc(app13[0]);
  ASSERT_TRUE(read);
  EXPECT_EQ(keywords(*read), std::vector<std::string>{"reef"});

  const std::string over(JPEG_XMP_LIMIT + 1, 'x');
  extra.xmp = over;
  // One byte over the limit is refused with ValueError, and no partial file is left behind.
  EXPECT_THROW(write_jpeg(dir / "over.jpg", photo, {}, {}, 95, extra), ValueError);
  EXPECT_FALSE(std::filesystem::exists(dir / "over.jpg"));
}

}  // namespace
}  // namespace fathomly
