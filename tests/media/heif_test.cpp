// HEIF and AVIF photos, made with libheif's own encoders.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <string>
#include <variant>

#include "base/errors.h"
#include "base/media_kind.h"
#include "media/color_profile.h"
#include "media/photo.h"
#include "tests/support/exif_blocks.h"
#include "tests/support/heif_files.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using fixtures::Bytes;
using testing::TempDir;

// Six flat patches of 32 x 32 in three columns and two rows. Lossy coding
// and 4:2:0 chroma blur only their edges, so their centres are compared.
constexpr int kPatch = 32;
const std::array<std::array<std::uint8_t, 3>, 6> kColors = {
    {{200, 60, 40}, {40, 170, 90}, {30, 80, 200}, {128, 128, 128}, {230, 210, 80}, {60, 190, 200}}};

Image16 patches16(int columns = 3, int rows = 2) {
  Image16 image(columns * kPatch, rows * kPatch, 3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c)
        image.at(y, x, c) = static_cast<std::uint16_t>(kColors[(y / kPatch) * columns + x / kPatch][c] * 257);
  return image;
}

Image8 patches8() {
  const Image16 wide = patches16();
  Image8 out(wide.width, wide.height, 3);
  for (std::size_t i = 0; i < wide.data.size(); ++i) out.data[i] = static_cast<std::uint8_t>(wide.data[i] / 257);
  return out;
}

// Display P3: DCI-P3 primaries, D65 white, the sRGB curve.
cmsHPROFILE display_p3() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return profile;
}

// What Little CMS makes of the patch colors in Display P3, perceptual, in sRGB: the reference.
std::array<std::array<double, 3>, 6> p3_in_srgb() {
  cmsHPROFILE p3 = display_p3();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(p3, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
  std::array<std::array<double, 3>, 6> out{};
  for (std::size_t i = 0; i < kColors.size(); ++i) {
    const double in[3] = {kColors[i][0] / 255.0, kColors[i][1] / 255.0, kColors[i][2] / 255.0};
    double result[3];
    cmsDoTransform(t, in, result, 1);
    for (int c = 0; c < 3; ++c) out[i][c] = std::clamp(result[c], 0.0, 1.0);
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(p3);
  return out;
}

long orientation_in(const std::vector<std::uint8_t>& block) {
  Exiv2::ExifData data;
  Exiv2::ExifParser::decode(data, block.data() + 6, static_cast<std::uint32_t>(block.size() - 6));
  auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  return it == data.end() ? -1 : it->toLong();
}

std::string error_of(const std::filesystem::path& path) {
  try {
    load_photo_at_depth(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(loaded)";
}

TEST(HeifKinds, HeifAndAvifSuffixesArePhotos) {
  for (const char* name : {"IMG_0001.HEIC", "a.heif", "DSC0001.HIF", "b.avif"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_supported(name));
    EXPECT_TRUE(is_heif(name));
    EXPECT_EQ(media_kind(name), MediaKind::Photo);
  }
  EXPECT_FALSE(is_heif("a.jpg"));
}

// An iPhone stores its photo turned (irot) with EXIF Orientation 6 beside
// it, in Display P3. The copy is turned once, its EXIF says 1, its colors are
// Little CMS's conversion to sRGB (8-bit, within 4 levels for the lossy code).
TEST(HeifPhotos, AnIphoneStyleHeicComesOutUprightInSrgb) {
  TempDir dir;
  fixtures::HeifSpec spec;
  spec.orientation = 6;
  spec.icc = fixtures::save_profile(display_p3());
  fixtures::ExifSpec exif;
  exif.main = {fixtures::short_tag(274, 6), fixtures::ascii(271, "Apple")};
  exif.exif = {fixtures::long_tag(40962, 96), fixtures::long_tag(40963, 64)};
  spec.exif = fixtures::exif_block(exif);
  const auto file = dir / "IMG_0001.HEIC";
  fixtures::write_bytes(file, fixtures::heif_bytes(patches8(), spec));

  const LoadedPhoto loaded = load_photo(file);
  ASSERT_EQ(loaded.photo.width, 64);  // stored 96 x 64, turned a quarter clockwise
  ASSERT_EQ(loaded.photo.height, 96);
  EXPECT_FALSE(loaded.reduced);
  EXPECT_FALSE(loaded.metadata.alpha);
  ASSERT_TRUE(loaded.metadata.exif);
  EXPECT_EQ(orientation_in(*loaded.metadata.exif), 1);
  EXPECT_EQ(loaded.metadata.icc_profile, srgb_icc_profile());

  const auto reference = p3_in_srgb();
  for (int i = 0; i < 6; ++i) {
    // Stored centre (x, y) is at upright (64 - 1 - y, x) after a clockwise quarter turn.
    const int sx = (i % 3) * kPatch + kPatch / 2, sy = (i / 3) * kPatch + kPatch / 2;
    const int ux = 63 - sy, uy = sx;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(loaded.photo.at(uy, ux, c), reference[i][c] * 255.0, 4.0) << "patch " << i << " channel " << c;
  }
}

// Cameras' 10- and 12-bit HEIF describe their color with nclx: here Display
// P3 primaries and the sRGB curve. The samples keep their depth (16-bit,
// within 1.5 % of full scale for the lossy code) and are converted as an ICC
// profile of the same description would convert them.
TEST(HeifPhotos, DeepHeifKeepsItsDepthAndItsNclxColorIsConverted) {
  for (const int bits : {10, 12}) {
    SCOPED_TRACE(bits);
    TempDir dir;
    fixtures::HeifSpec spec;
    spec.bits = bits;
    spec.nclx = fixtures::HeifNclx{.primaries = 12, .transfer = 13, .matrix = 6, .full_range = true};
    const auto file = dir / "DSC00001.HIF";
    fixtures::write_bytes(file, fixtures::heif_bytes(patches16(), std::nullopt, spec));

    const PhotoAtDepth loaded = load_photo_at_depth(file);
    ASSERT_TRUE(std::holds_alternative<LoadedPhoto16>(loaded));
    const Image16& photo = std::get<LoadedPhoto16>(loaded).photo;
    ASSERT_EQ(photo.width, 96);
    const auto reference = p3_in_srgb();
    for (int i = 0; i < 6; ++i) {
      const int x = (i % 3) * kPatch + kPatch / 2, y = (i / 3) * kPatch + kPatch / 2;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(photo.at(y, x, c), reference[i][c] * 65535.0, 0.015 * 65535) << "patch " << i << " channel " << c;
    }
    // The preview's read reduces the same pixels to 8 bits and says so.
    const LoadedPhoto narrow = load_photo(file);
    EXPECT_TRUE(narrow.reduced);
    EXPECT_EQ(narrow.photo, reduce_to_8_bits(photo));
  }
}

// HDR stills (Canon's PQ HIF, Sony's HLG HIF) are tone-mapped as HDR clips
// are: to nits, over 100, Hable's curve normalized to 1000 nits, then sRGB.
// Gray patches keep the check to the curve; 16-bit samples within 1.5 %.
TEST(HeifPhotos, HdrStillsAreToneMappedAsHdrClipsAre) {
  const auto hable = [](double x) {
    constexpr double a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
    return (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f;
  };
  const auto pq_nits = [](double v) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(v, 1.0 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
  };
  const auto hlg_nits = [](double v) {
    const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    const double scene = v <= 0.5 ? v * v / 3.0 : (std::exp((v - c) / a) + b) / 12.0;
    return 1000.0 * std::pow(scene, 1.2);
  };
  const auto srgb = [](double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055; };
  for (const int transfer : {16, 18}) {
    SCOPED_TRACE(transfer);
    TempDir dir;
    const std::array<double, 3> signals = {0.25, 0.5, 0.75};
    Image16 grays(96, 32, 3);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 96; ++x)
        for (int c = 0; c < 3; ++c)
          grays.at(y, x, c) = static_cast<std::uint16_t>(std::lround(signals[x / 32] * 65535.0));
    fixtures::HeifSpec spec;
    spec.bits = 10;
    spec.nclx = fixtures::HeifNclx{.primaries = 9, .transfer = transfer, .matrix = 9, .full_range = true};
    const auto file = dir / "hdr.hif";
    fixtures::write_bytes(file, fixtures::heif_bytes(grays, std::nullopt, spec));
    const Image16 photo = std::get<LoadedPhoto16>(load_photo_at_depth(file)).photo;
    for (int i = 0; i < 3; ++i) {
      const double nits = transfer == 16 ? pq_nits(signals[i]) : hlg_nits(signals[i]);
      const double expected = srgb(std::clamp(hable(nits / 100.0) / hable(10.0), 0.0, 1.0)) * 65535.0;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(photo.at(16, i * 32 + 16, c), expected, 0.015 * 65535) << "signal " << signals[i];
    }
  }
}

TEST(HeifPhotos, AlphaIsKeptInHeicAndAvif) {
  for (const bool av1 : {false, true}) {
    SCOPED_TRACE(av1 ? "AVIF" : "HEIC");
    TempDir dir;
    Image16 alpha(96, 64, 1);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) alpha.at(y, x) = x < 48 ? 0 : 65535;
    fixtures::HeifSpec spec;
    spec.av1 = av1;
    const auto file = dir / (av1 ? "a.avif" : "a.heic");
    fixtures::write_bytes(file, fixtures::heif_bytes(patches16(), alpha, spec));
    const LoadedPhoto loaded = load_photo(file);
    ASSERT_TRUE(loaded.metadata.alpha);
    EXPECT_LE(loaded.metadata.alpha->at(32, 10), 3);
    EXPECT_GE(loaded.metadata.alpha->at(32, 85), 252);
    // The colors under transparent pixels are kept, not composited.
    EXPECT_NEAR(loaded.photo.at(16, 16, 0), 200, 6);
  }
}

TEST(HeifPhotos, XmpIsCarriedForTheUprightCopy) {
  TempDir dir;
  fixtures::HeifSpec spec;
  spec.orientation = 8;
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" tiff:Orientation=\"8\">"
      "<dc:creator><rdf:Seq><rdf:li>Diver</rdf:li></rdf:Seq></dc:creator>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  spec.xmp.assign(xmp.begin(), xmp.end());
  const auto file = dir / "a.heic";
  fixtures::write_bytes(file, fixtures::heif_bytes(patches8(), spec));
  const PhotoAtDepth loaded = load_photo_at_depth(file);
  const auto& photo = std::get<LoadedPhoto>(loaded);
  EXPECT_EQ(photo.photo.width, 64);
  ASSERT_TRUE(photo.metadata.xmp);
  EXPECT_NE(photo.metadata.xmp->find("Diver"), std::string::npos);
  EXPECT_EQ(photo.metadata.xmp->find("Orientation=\"8\""), std::string::npos);
}

// Patches every occurrence of `from` with `to` (same length).
Bytes patched(Bytes bytes, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; at + from.size() <= bytes.size(); ++at)
    if (std::equal(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)))
      std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// Sets the first 'ispe' box's sides (the declared size of the coded image).
Bytes with_declared_size(Bytes bytes, std::uint32_t width, std::uint32_t height) {
  const std::string ispe = "ispe";
  auto at = std::search(bytes.begin(), bytes.end(), ispe.begin(), ispe.end());
  if (at == bytes.end()) return bytes;
  auto p = at + 8;  // type, then version and flags
  for (const std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<std::uint8_t>(v >> shift);
  return bytes;
}

TEST(HeifRefusals, EachFaultFailsWithASentenceForThatFile) {
  TempDir dir;
  const Bytes good = fixtures::heif_bytes(patches8());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected_start;
  };
  const Case cases[] = {
      {"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
       "Cannot decode this HEIF photo; it may be damaged or incomplete: "},
      {"no primary image", patched(good, "pitm", "xitm"), "This HEIF file holds no primary image."},
      {"codec not installed", patched(good, "hvc1", "vvc1"),
       "This HEIF photo is compressed with a codec that this installation cannot decode"},
      {"larger than the memory cap", with_declared_size(good, 40000, 40000),
       "This HEIF photo declares more than the 500 megapixels"},
      {"damaged stream",
       [&] {
         Bytes b = good;
         for (std::size_t i = b.size() - 200; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
         return b;
       }(),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (std::string(c.name) + ".heic");
    fixtures::write_bytes(file, c.bytes);
    const std::string error = error_of(file);
    if (c.expected_start.empty()) {
      // A damaged stream may still decode (to wrong pixels); it never crashes.
      SUCCEED() << error;
    } else {
      EXPECT_EQ(error.rfind(c.expected_start, 0), 0u) << error;
    }
  }
}

}  // namespace
}  // namespace fathomly
