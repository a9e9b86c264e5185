// What a corrected copy keeps of its source's metadata, read back with Exiv2.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/adjustments.h"
#include "base/errors.h"
#include "branding/branding.h"
#include "engine/photo_export.h"
#include "media/photo.h"
#include "media/sample_media.h"
#include "tests/support/images.h"
#include "tests/support/photo_files.h"
#include "tests/support/profiles.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using fixtures::table_profile;

namespace fs = std::filesystem;
using fixtures::Bytes;
using testing::TempDir;

// Every export in this file uses the same table profile at strength 1.0, a fresh CancelToken and
// default options, so only the source and the destination vary between tests.
void export_photo(const fs::path& source, const fs::path& destination) {
  save_photo(source, destination, plan(table_profile(), Adjustments{1.0}), CancelToken(), {});
}

// ---------------------------------------------------------------- what the sources hold

// The camera's metadata, as a photo library shows it.
const std::map<std::string, std::string> kCameraExif = {
    {"Exif.Image.Make", "Brinvale"},
    {"Exif.Image.Model", "Depth One"},
    {"Exif.Image.Artist", "A. Diver"},
    {"Exif.Image.Copyright", "Reef Trust"},
    {"Exif.Photo.DateTimeOriginal", "2026:07:14 09:41:07"},
    {"Exif.Photo.SubSecTimeOriginal", "250"},
    {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
    {"Exif.Photo.LensModel", "Dome 12-24mm"},
    {"Exif.Photo.ExposureTime", "1/125"},
    {"Exif.Photo.FNumber", "8/1"},
    {"Exif.Photo.ISOSpeedRatings", "400"},
    {"Exif.Photo.FocalLength", "12/1"},
    {"Exif.GPSInfo.GPSLatitudeRef", "S"},
    {"Exif.GPSInfo.GPSLatitude", "16/1 55/1 0/1"},
};

// Stale sizes a copy must not repeat, and a turned orientation.
void add_camera_exif(Exiv2::ExifData& exif, int orientation) {
  // expect_carried compares the copy against these same strings, so each value must survive the
  // round trip through its tag's type unchanged.
  for (const auto& [key, value] : kCameraExif) exif[key] = value;
  // Orientation and the pixel sizes stay out of the shared map because a copy must not repeat
  // them. expect_carried wants Orientation 1 and the copy's own width and height.
  exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
  exif["Exif.Photo.PixelXDimension"] = std::uint32_t{4000};
  exif["Exif.Photo.PixelYDimension"] = std::uint32_t{3000};
}

// Mirrors the EXIF in XMP: the orientation and the 4000 x 3000 sizes are stale values the copy
// must replace, and the Thumbnails array is one it must drop.
void add_xmp(Exiv2::XmpData& xmp, int orientation) {
  xmp["Xmp.xmp.Rating"] = "5";
  // An unordered bag with two items, which Exiv2 reads back as the single text "reef, turtle" that
  // expect_carried looks for.
  Exiv2::XmpArrayValue subject(Exiv2::xmpBag);
  subject.read("reef");
  subject.read("turtle");
  xmp.add(Exiv2::XmpKey("Xmp.dc.subject"), &subject);
  xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
  xmp["Xmp.exif.PixelXDimension"] = "4000";
  xmp["Xmp.exif.PixelYDimension"] = "3000";
  xmp["Xmp.tiff.ImageWidth"] = "4000";
  xmp["Xmp.tiff.ImageLength"] = "3000";
  // The empty alt array is added first so the indexed Thumbnails[1] paths below attach to an item
  // of an existing array.
  Exiv2::XmpTextValue alt;
  alt.setXmpArrayType(Exiv2::XmpValue::xaAlt);
  xmp.add(Exiv2::XmpKey("Xmp.xmp.Thumbnails"), &alt);
  xmp["Xmp.xmp.Thumbnails[1]/xmpGImg:format"] = "JPEG";
  xmp["Xmp.xmp.Thumbnails[1]/xmpGImg:image"] = "/9j/4AAQSkZJRg==";
}

void add_iptc(Exiv2::IptcData& iptc) {
  // The first Keywords dataset is added with an empty string value, then set through begin(),
  // since it is the only dataset so far. The second is added from a StringValue, giving two
  // Keywords in the order keywords() reads them.
  iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), Exiv2::Value::create(Exiv2::string).get());
  iptc.begin()->setValue("reef");
  Exiv2::StringValue turtle("turtle");
  iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &turtle);
  iptc["Iptc.Application2.ObjectName"] = "Green turtle";
}

// Chooses which blocks add_metadata writes and which expect_carried then checks; all but the
// thumbnail are on by default.
struct Kinds {
  bool exif = true;
  bool xmp = true;
  bool iptc = true;
  bool thumbnail = false;  // an EXIF thumbnail of the uncorrected picture
};

// Adds metadata to a file with Exiv2, as a camera or a photo library would.
void add_metadata(const fs::path& path, const Kinds& kinds, int orientation) {
  auto image = Exiv2::ImageFactory::open(path.string());
  // Reads the file's existing metadata first, so the later writeMetadata keeps what the file
  // already held alongside the added tags.
  image->readMetadata();
  if (kinds.exif) {
    add_camera_exif(image->exifData(), orientation);
    if (kinds.thumbnail) {
      // A 16 x 12 JPEG of an unrelated picture stored as the EXIF thumbnail. The copy must not
      // carry it, because it shows the uncorrected image.
      const Bytes thumbnail = fixtures::jpeg_bytes(fixtures::smooth(16, 12));
      Exiv2::ExifThumb(image->exifData()).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    }
  }
  if (kinds.xmp) add_xmp(image->xmpData(), orientation);
  if (kinds.iptc) add_iptc(image->iptcData());
  image->writeMetadata();
}

// A PNG with eXIf, XMP and IPTC the way libpng writes them, and plain text chunks.
void write_png_with_chunks(const fs::path& path, const Image8& image, const Bytes& exif, const std::string& xmp,
                           const std::vector<png_text>& more) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The exif block starts with the six-byte "Exif\0\0" prefix made by camera_exif_block. The eXIf
  // chunk holds only what follows, so six bytes are skipped and the length is reduced by six.
  png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size() - 6), const_cast<png_bytep>(exif.data() + 6));
  std::vector<png_text> texts = more;
  // key and empty live until the function ends, past png_set_text, so the text entry can point
  // into them. empty supplies a blank language and translated keyword.
  std::string key = "XML:com.adobe.xmp", empty;
  if (!xmp.empty()) {
    png_text t{};
    // An uncompressed iTXt entry, so its size goes in itxt_length rather than text_length.
    t.compression = PNG_ITXT_COMPRESSION_NONE;
    t.key = key.data();
    t.text = const_cast<char*>(xmp.data());
    t.itxt_length = xmp.size();
    t.lang = empty.data();
    t.lang_key = empty.data();
    texts.push_back(t);
  }
  // Text entries are registered before png_write_info, which places them ahead of the image data.
  png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// "Exif\0\0" and the camera's tags, made with Exiv2.
Bytes camera_exif_block(int orientation) {
  // Encodes the tags as little-endian TIFF data, then puts the six-byte prefix in front, the form
  // fixtures::JpegSpec::exif and write_png_with_chunks take.
  Exiv2::ExifData exif;
  add_camera_exif(exif, orientation);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), blob.begin(), blob.end());
  return block;
}

// A serialized XMP packet of the same tags add_xmp writes into files. It is used for the PNG iTXt
// chunk and the JPEG APP1 payload.
std::string xmp_packet(int orientation) {
  Exiv2::XmpData xmp;
  add_xmp(xmp, orientation);
  std::string packet;
  Exiv2::XmpParser::encode(packet, xmp);
  return packet;
}

// ---------------------------------------------------------------- reading an export back

struct Exported {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
  int width = 0;
  int height = 0;

  // Returns "(absent)" for a missing tag, so a failed EXPECT_EQ shows a missing tag apart from an
  // empty one.
  std::string exif_text(const std::string& key) const {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("(absent)") : it->toString();
  }
  // Returns no value when the key is missing, which lets the damage test check presence with
  // has_value.
  std::optional<std::string> xmp_text(const std::string& key) const {
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return std::nullopt;
    return it->toString();
  }
  // Collects every Keywords dataset in stored order, keeping duplicates, so both count and order
  // are checked.
  std::vector<std::string> keywords() const {
    std::vector<std::string> out;
    for (const auto& d : iptc)
      if (d.key() == "Iptc.Application2.Keywords") out.push_back(d.toString());
    return out;
  }
};

Exported read_export(const fs::path& path) {
  auto image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  Exported e{image->exifData(), image->xmpData(), image->iptcData(), image->pixelWidth(), image->pixelHeight()};
  // The fallback runs only when Exiv2 found no EXIF in a PNG.
  if (e.exif.empty() && image->imageType() == Exiv2::ImageType::png) {
    // Exiv2 reads EXIF from PNG text profiles; the eXIf chunk is read here.
    const Bytes file = fixtures::read_bytes(path);
    // Walks the chunks after the 8-byte signature. Each chunk has a 4-byte big-endian length, a
    // 4-byte type, its data and a 4-byte CRC, hence the step of 12 + length: the 13-byte IHDR
    // moves at from 8 to 33. The bound keeps each header and CRC inside the file.
    for (std::size_t at = 8; at + 12 <= file.size();) {
      // The first byte is widened to size_t before the 24-bit shift, so the top byte is not
      // shifted within a signed int.
      const std::size_t length = std::size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
      if (std::memcmp(&file[at + 4], "eXIf", 4) == 0)
        Exiv2::ExifParser::decode(e.exif, &file[at + 8], static_cast<std::uint32_t>(length));
      at += 12 + length;
    }
  }
  return e;
}

// Every check a diver's photo library depends on.
void expect_carried(const Exported& e, const Kinds& kinds, int width, int height) {
  EXPECT_EQ(e.width, width);
  EXPECT_EQ(e.height, height);
  if (kinds.exif) {
    for (const auto& [key, value] : kCameraExif) EXPECT_EQ(e.exif_text(key), value) << key;
    // The copy's pixels are stored upright, so any source orientation must come out as 1.
    EXPECT_EQ(e.exif_text("Exif.Image.Orientation"), "1");
    EXPECT_EQ(e.exif_text("Exif.Photo.PixelXDimension"), std::to_string(width));
    EXPECT_EQ(e.exif_text("Exif.Photo.PixelYDimension"), std::to_string(height));
    // No tag may remain in the Thumbnail group; an EXIF thumbnail would show the uncorrected
    // picture.
    for (const auto& d : e.exif) EXPECT_NE(d.groupName(), "Thumbnail") << "stale thumbnail: " << d.key();
  }
  if (kinds.xmp) {
    EXPECT_EQ(e.xmp_text("Xmp.xmp.Rating"), "5");
    EXPECT_EQ(e.xmp_text("Xmp.dc.subject"), "reef, turtle");
    EXPECT_EQ(e.xmp_text("Xmp.tiff.Orientation"), "1");
    EXPECT_EQ(e.xmp_text("Xmp.exif.PixelXDimension"), std::to_string(width));
    EXPECT_EQ(e.xmp_text("Xmp.exif.PixelYDimension"), std::to_string(height));
    EXPECT_EQ(e.xmp_text("Xmp.tiff.ImageWidth"), std::to_string(width));
    EXPECT_EQ(e.xmp_text("Xmp.tiff.ImageLength"), std::to_string(height));
    // The Thumbnails array and every item beneath it must be gone, not just emptied.
    for (const auto& d : e.xmp) EXPECT_EQ(d.key().find("Thumbnails"), std::string::npos) << d.key();
  }
  if (kinds.iptc) {
    EXPECT_EQ(e.keywords(), (std::vector<std::string>{"reef", "turtle"}));
    const auto name = e.iptc.findKey(Exiv2::IptcKey("Iptc.Application2.ObjectName"));
    // ASSERT stops the test here, so the end iterator is never dereferenced.
    ASSERT_NE(name, e.iptc.end());
    EXPECT_EQ(name->toString(), "Green turtle");
  }
}

// ---------------------------------------------------------------- the table

struct Case {
  std::string name;
  std::string source;       // file name, its suffix chooses the reader
  std::string destination;  // ".jpg", ".png" or ".tif"
  Kinds kinds;
  // The expected size after turning upright, not the stored size.
  int width, height;  // of the export, upright
};

// Writes the source of `c` into `dir`: 40 x 24 stored and turned by
// Orientation 6 (24 x 40 upright), except the RAW photo.
void make_source(const Case& c, const fs::path& path) {
  // Every non-RAW source is stored as 40 x 24. Orientation 6 makes it 24 x 40 upright, the size
  // the table expects for those cases.
  const Image8 pixels = fixtures::smooth(40, 24);
  const std::string suffix = path.extension().string();
  if (suffix == ".jpg") {
    fixtures::write_bytes(path, fixtures::jpeg_bytes(pixels));
  } else if (suffix == ".png") {
    fixtures::write_bytes(path, fixtures::png_rgb(pixels));
  } else if (suffix == ".tif") {
    fixtures::write_tiff(path, 40, 24, pixels.data, {});
  } else if (suffix == ".webp") {
    fixtures::write_bytes(path, fixtures::webp_bytes(pixels));
  } else if (suffix == ".dng") {
    // The sample DNG brings its own pixels. Its metadata gets Orientation 1, and the early return
    // skips the turned tags written for the other formats.
    create_sample_dng(path);
    add_metadata(path, c.kinds, 1);
    return;
  }
  add_metadata(path, c.kinds, 6);
}

TEST(MetadataExport, EveryFormatCarriesCaptureCameraPlaceRatingAndKeywordsUprightAtItsWrittenSize) {
  // Only the JPEG case adds an EXIF thumbnail, and the WebP case writes and checks no IPTC. Every
  // non-RAW copy expects 24 x 40, the upright form of 40 x 24 under Orientation 6.
  const std::vector<Case> cases = {
      {"JPEG to JPEG", "dive.jpg", ".jpg", {true, true, true, true}, 24, 40},
      {"PNG to PNG", "dive.png", ".png", {true, true, true, false}, 24, 40},
      {"TIFF to PNG", "dive.tif", ".png", {true, true, true, false}, 24, 40},
      {"WebP to PNG", "dive.webp", ".png", {true, true, false, false}, 24, 40},
      {"RAW to TIFF", "dive.dng", ".tif", {true, true, true, false}, 160, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so the repeated file names cannot clash.
    TempDir dir;
    const fs::path source = dir / c.source;
    make_source(c, source);
    const fs::path destination = dir / ("copy" + c.destination);
    export_photo(source, destination);
    expect_carried(read_export(destination), c.kinds, c.width, c.height);
  }
}

TEST(MetadataExport, PngSourcesKeepTheirTextChunksBesideTheirExifAndXmp) {
  TempDir dir;
  const fs::path source = dir / "dive.png";
  // These strings must outlive the png_text entries, which point into them.
  std::string author = "Author", author_text = "A. Diver", comment = "Comment", comment_text = "Cleaning station",
              title = "Title", title_text = "Tortue verte", fr = "fr", titre = "Titre", empty;
  std::vector<png_text> chunks(3);
  // Fields in libpng order: compression, key, text, text_length, itxt_length, lang, lang_key. The
  // Title entry is iTXt with language "fr" and a translated keyword.
  chunks[0] = {PNG_TEXT_COMPRESSION_NONE, author.data(), author_text.data(), author_text.size(), 0, nullptr, nullptr};
  chunks[1] = {
      PNG_TEXT_COMPRESSION_zTXt, comment.data(), comment_text.data(), comment_text.size(), 0, nullptr, nullptr};
  chunks[2] = {PNG_ITXT_COMPRESSION_NONE, title.data(), title_text.data(), 0,
               title_text.size(),         fr.data(),    titre.data()};
  // The source's eXIf and XMP both carry Orientation 6, so the copy must come out 24 x 40.
  write_png_with_chunks(source, fixtures::smooth(40, 24), camera_exif_block(6), xmp_packet(6), chunks);
  const fs::path destination = dir / "copy.png";
  export_photo(source, destination);

  // IPTC is not checked, because this PNG source has none.
  expect_carried(read_export(destination), {true, true, false, false}, 24, 40);
  // The text chunks, read back with libpng.
  std::map<std::string, std::pair<int, std::string>> found;
  {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::FILE* f = std::fopen(destination.string().c_str(), "rb");
    png_init_io(png, f);
    png_read_info(png, info);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    // libpng fills text_length for tEXt and zTXt entries and itxt_length for iTXt. A compression
    // value above 0 marks the iTXt kinds, so the matching length is used for each.
    for (int i = 0; i < count; ++i)
      found[texts[i].key] = {
          texts[i].compression,
          std::string(texts[i].text, texts[i].compression > 0 ? texts[i].itxt_length : texts[i].text_length)};
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
  }
  // Each chunk must keep its kind as well as its text: plain tEXt, compressed zTXt, and
  // uncompressed iTXt.
  EXPECT_EQ(found["Author"], std::make_pair(int{PNG_TEXT_COMPRESSION_NONE}, author_text));
  EXPECT_EQ(found["Comment"], std::make_pair(int{PNG_TEXT_COMPRESSION_zTXt}, comment_text));
  EXPECT_EQ(found["Title"], std::make_pair(int{PNG_ITXT_COMPRESSION_NONE}, title_text));
  EXPECT_EQ(found.count("XML:com.adobe.xmp"), 1u);
}

TEST(MetadataExport, TheRawCopyKeepsItsOwnSoftwareOrientationProfileAndPixels) {
  TempDir dir;
  const fs::path plain = dir / "plain.dng", tagged = dir / "tagged.dng";
  // Both raws are made with the same setting. Only the tagged one gets extra metadata, so any
  // change in pixels between the two copies would come from that metadata.
  create_sample_dng(plain, 6);
  create_sample_dng(tagged, 6);
  // Kinds{} writes EXIF, XMP and IPTC but no thumbnail, turned by Orientation 6.
  add_metadata(tagged, {}, 6);
  export_photo(plain, dir / "plain.tif");
  export_photo(tagged, dir / "tagged.tif");

  const Exported e = read_export(dir / "tagged.tif");
  // The source's camera tags do not replace the copy's own Software tag.
  EXPECT_EQ(e.exif_text("Exif.Image.Software"), std::string(APP_NAME) + " " + APP_VERSION);
  EXPECT_EQ(e.exif_text("Exif.Image.Orientation"), "1");
  EXPECT_EQ(e.width, 120);  // portrait: the pixels are turned
  EXPECT_EQ(e.height, 160);
  EXPECT_EQ(e.exif_text("Exif.Photo.PixelXDimension"), "120");
  const auto icc = e.exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
  ASSERT_NE(icc, e.exif.end());
  // The tagged copy's color profile must match that of the copy made from the untagged raw.
  EXPECT_EQ(read_export(dir / "plain.tif").exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"))->toString(),
            icc->toString());
  // The same pixels as the copy of the untagged file.
  TIFF* a = TIFFOpen((dir / "plain.tif").string().c_str(), "r");
  TIFF* b = TIFFOpen((dir / "tagged.tif").string().c_str(), "r");
  ASSERT_TRUE(a && b);
  // Row buffers are sized from each file's own scanline size; equal sizes are required before rows
  // are compared.
  std::vector<std::uint8_t> row_a(TIFFScanlineSize(a)), row_b(TIFFScanlineSize(b));
  ASSERT_EQ(row_a.size(), row_b.size());
  // The copies are 160 rows high, per the height checked above.
  for (std::uint32_t y = 0; y < 160; ++y) {
    ASSERT_EQ(TIFFReadScanline(a, row_a.data(), y, 0), 1);
    ASSERT_EQ(TIFFReadScanline(b, row_b.data(), y, 0), 1);
    ASSERT_EQ(row_a, row_b) << "row " << y;
  }
  TIFFClose(a);
  TIFFClose(b);
}

// The chunk types of a PNG file, in order.
std::vector<std::string> chunk_types(const fs::path& path) {
  const Bytes file = fixtures::read_bytes(path);
  std::vector<std::string> types;
  // The same chunk walk as in read_export, recording each type in file order.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    at += 12 + length;
  }
  return types;
}

TEST(MetadataExport, APngCopyHoldsEachMetadataChunkOnceBeforeItsImageData) {
  TempDir dir;
  const fs::path source = dir / "dive.webp";
  fixtures::write_bytes(source, fixtures::webp_bytes(fixtures::smooth(40, 24)));
  add_metadata(source, {true, true, false, false}, 6);
  export_photo(source, dir / "copy.png");
  const auto types = chunk_types(dir / "copy.png");
  // Exactly one eXIf, so the WebP source's EXIF is neither lost nor written twice.
  EXPECT_EQ(std::count(types.begin(), types.end(), "eXIf"), 1);
  // Everything from the first IDAT onward may only be IDAT or IEND. If there is no IDAT, the loop
  // checks nothing.
  const auto first_data = std::find(types.begin(), types.end(), "IDAT");
  for (auto it = first_data; it != types.end(); ++it)
    EXPECT_TRUE(*it == "IDAT" || *it == "IEND") << *it << " after the image data";
}

// ---------------------------------------------------------------- damaged metadata

// EXIF whose main directory states 300 entries, more than Exiv2 reads, though
// its first three (Make, Orientation 6, a pointer to an Exif directory with
// ISO 400) are sound and the rest of the data is missing.
Bytes overlong_main_directory() {
  // The six-byte prefix, then a TIFF header. Offsets count from that header, so offset 8 puts the
  // first directory right after it.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  // Appends values little-endian to match the "II" header; u32 is built from two u16 halves, low
  // half first.
  auto u16 = [&](unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u16(300);
  u16(271), u16(2), u32(4), b.insert(b.end(), {'B', 'r', 'v', 0});  // Make "Brv"
  u16(274), u16(3), u32(1), u16(6), u16(0);                         // Orientation 6
  // The Exif directory begins at 8 + 2 + 3 * 12 = 46: the main directory's start, its 2-byte count
  // and three 12-byte entries. That is where a fourth main entry would have been read.
  u16(0x8769), u16(4), u32(1), u32(8 + 2 + 3 * 12);                 // Exif directory right after
  // A one-entry directory whose next-directory offset is 0.
  u16(1), u16(0x8827), u16(3), u32(1), u16(400), u16(0), u32(0);    // ISO 400
  return b;
}

TEST(MetadataExport, APhotoWhoseExifIsPartlyUnreadableIsStillTurnedUprightWithTheTagsThatCouldBeRead) {
  TempDir dir;
  fixtures::JpegSpec spec;
  spec.exif = overlong_main_directory();
  fixtures::write_bytes(dir / "dive.jpg", fixtures::jpeg_bytes(fixtures::smooth(40, 24), spec));
  export_photo(dir / "dive.jpg", dir / "copy.jpg");
  const Exported e = read_export(dir / "copy.jpg");
  // Orientation 6 was still applied, turning the stored 40 x 24 into 24 x 40.
  EXPECT_EQ(e.width, 24);
  EXPECT_EQ(e.height, 40);
  EXPECT_EQ(e.exif_text("Exif.Image.Orientation"), "1");
  EXPECT_EQ(e.exif_text("Exif.Image.Make"), "Brv");
  EXPECT_EQ(e.exif_text("Exif.Photo.ISOSpeedRatings"), "400");
}

// A JPEG with the given APP1 XMP payload and APP13 payload besides its EXIF.
Bytes jpeg_with_segments(const std::string& xmp, const Bytes& app13) {
  fixtures::JpegSpec spec;
  // The EXIF carries Orientation 1, so the copy is not turned, and its Make tag gives a value that
  // must survive every case.
  spec.exif = camera_exif_block(1);
  Bytes jpeg = fixtures::jpeg_bytes(fixtures::smooth(40, 24), spec);
  Bytes segments;
  // A JPEG segment's big-endian length counts its own two bytes plus the payload, so a 30-byte
  // payload gives 32.
  auto add = [&](std::uint8_t marker, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    segments.insert(segments.end(),
                    {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    segments.insert(segments.end(), payload.begin(), payload.end());
  };
  if (!xmp.empty()) {
    // std::end of the literal includes its terminating zero, which separates the identifier from
    // the packet.
    Bytes payload(std::begin("http://ns.adobe.com/xap/1.0/"), std::end("http://ns.adobe.com/xap/1.0/"));
    payload.insert(payload.end(), xmp.begin(), xmp.end());
    add(0xE1, payload);
  }
  if (!app13.empty()) add(0xED, app13);
  // Inserted right after the 2-byte SOI marker, so these segments come before every segment
  // jpeg_bytes wrote.
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());  // right after SOI
  return jpeg;
}

TEST(MetadataExport, DamagedXmpOrIptcNeverStopsAnExportAndWhatIsWrittenReadsBack) {
  // IPTC: "reef", then a dataset that claims 5000 bytes.
  Bytes iptc = {0x1C, 2, 25, 0, 4, 'r', 'e', 'e', 'f', 0x1C, 2, 25, 0x13, 0x88, 'w', 'r', 'e', 'c', 'k'};
  // The last byte of the resource length holds the IPTC size. That size is 19 bytes, so one byte
  // can hold it.
  Bytes app13 = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0',
                 0,   '8', 'B', 'I', 'M', 4,   4,   0,   0,   0,   0,   0,   static_cast<std::uint8_t>(iptc.size())};
  app13.insert(app13.end(), iptc.begin(), iptc.end());
  app13.push_back(0);  // padded to even

  struct Damage {
    const char* name;
    std::string xmp;
    Bytes app13;
    // Whether the copy still has the XMP Rating tag.
    bool xmp_kept;
  };
  // Only the middle case carries readable XMP; the cut-off packet and the random bytes must be
  // dropped.
  const std::vector<Damage> cases = {
      {"malformed XMP", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description", {}, false},
      {"IPTC with a wrong length", xmp_packet(6), app13, true},
      {"XMP segment of random bytes", std::string(200, '\x9c'), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fixtures::write_bytes(dir / "dive.jpg", jpeg_with_segments(c.xmp, c.app13));
    // Damaged metadata must not stop the export.
    ASSERT_NO_THROW(export_photo(dir / "dive.jpg", dir / "copy.jpg"));
    const Exported e = read_export(dir / "copy.jpg");
    // The sound EXIF must survive whatever damage the XMP or IPTC carry.
    EXPECT_EQ(e.exif_text("Exif.Image.Make"), "Brinvale");
    EXPECT_EQ(e.xmp_text("Xmp.xmp.Rating").has_value(), c.xmp_kept);
    if (!c.app13.empty()) {
      // Only the first keyword is expected; the dataset that claims more bytes than there are is
      // not carried.
      EXPECT_EQ(e.keywords(), std::vector<std::string>{"reef"});
    }
    // The copy's own segments read back cleanly with the reader that made them.
    EXPECT_NO_THROW(load_photo(dir / "copy.jpg"));
  }
}

}  // namespace
}  // namespace fathomly
