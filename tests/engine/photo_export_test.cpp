#include "engine/photo_export.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "branding/branding.h"
#include "color/curve.h"
#include "color/lattice.h"
#include "media/errors.h"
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

Bytes file_bytes(const fs::path& path) {
  const std::string s = testing::read_file(path);
  return Bytes(s.begin(), s.end());
}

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
  if (needs_color_cube(profile, Adjustments{strength, recovery}))
    return apply_cube(image, make_recovery_cube(profile, Adjustments{strength, recovery, contrast}));
  return apply_table(image, quantize_lut<T>(make_lut(profile, Adjustments{strength, 0.0, contrast})));
}

// The compressed strips of a TIFF, joined: the image data exactly as written,
// whatever metadata directories the file holds beside it.
Bytes raw_strips(const fs::path& path) {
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

bool has_temporary_folder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".photo-", 0) == 0) return true;
  return false;
}

struct Recorder {
  std::vector<std::pair<double, std::string>> events;
  Progress callback() {
    return [this](double f, const std::string& m) { events.emplace_back(f, m); };
  }
};

// ---------------------------------------------------------------- fixtures and readers

// EXIF as a camera writes it: little-endian, IFD0 with Make "Brinvale" and Orientation = value.
Bytes exif_with_orientation(int value) {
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
  if (block.size() < 14 || std::memcmp(block.data(), "Exif\0\0", 6) != 0) return -1;
  const std::uint8_t* t = block.data() + 6;
  const std::size_t size = block.size() - 6;
  const bool big = t[0] == 'M';
  auto u16 = [&](std::size_t p) { return big ? (t[p] << 8 | t[p + 1]) : (t[p] | t[p + 1] << 8); };
  auto u32 = [&](std::size_t p) {
    return big ? static_cast<std::size_t>(u16(p)) << 16 | u16(p + 2)
               : u16(p) | static_cast<std::size_t>(u16(p + 2)) << 16;
  };
  const std::size_t ifd = u32(4);
  if (ifd + 2 > size) return -1;
  for (int i = 0, n = u16(ifd); i < n && ifd + 2 + 12 * (i + 1) <= size; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (u16(e) == 274) return u16(e + 8);
  }
  return -1;
}

struct JpegInfo {
  int width = 0, height = 0;
  std::vector<Bytes> app1;
  Bytes icc;
};

JpegInfo read_jpeg_info(const fs::path& path) {
  const Bytes file = file_bytes(path);
  JpegInfo info;
  std::size_t pos = 2;
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    const int marker = file[pos + 1];
    const std::size_t length = (std::size_t{file[pos + 2]} << 8) | file[pos + 3];
    const Bytes data(file.begin() + pos + 4, file.begin() + pos + 2 + length);
    if (marker == 0xE1) info.app1.push_back(data);
    if (marker == 0xE2 && data.size() > 14 && std::memcmp(data.data(), "ICC_PROFILE", 12) == 0)
      info.icc.insert(info.icc.end(), data.begin() + 14, data.end());
    if (marker == 0xC0 || marker == 0xC2) {
      info.height = data[1] << 8 | data[2];
      info.width = data[3] << 8 | data[4];
    }
    if (marker == 0xDA) break;
    pos += 2 + length;
  }
  return info;
}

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
  if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  return out;
}

bool png_has_chunk(const fs::path& path, const char* type) {
  const Bytes file = file_bytes(path);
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
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
  for (int y = 0; y < image.height; ++y) TIFFWriteScanline(tif, const_cast<std::uint8_t*>(image.row(y)), y, 0);
  TIFFClose(tif);
}

void write_webp(const fs::path& path, const Image8& image) {
  std::uint8_t* out = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGB(image.data.data(), image.width, image.height, static_cast<int>(image.row_size()), &out);
  ASSERT_GT(size, 0u);
  testing::write_file(path, std::string(reinterpret_cast<char*>(out), size));
  WebPFree(out);
}

struct IfdEntry {
  int type;
  std::uint32_t count;
  std::uint32_t value;
};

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

// ---------------------------------------------------------------- photos

TEST(PhotoExport, RgbaPngKeepsItsAlphaAndCorrectsItsColors) {
  TempDir dir;
  const auto source = dir / "reef.png";
  const Image8 original = test_photo(40, 300, 4);
  write_png(source, original);
  const std::string before = testing::file_digest(source);
  const auto destination = dir / "reef.corrected.png";
  const Profile profile = lattice_profile();

  save_photo(source, destination, profile, Adjustments{1.0}, CancelToken(), {});

  const Image8 written = decode_png(destination, 4);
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
  const Case cases[] = {{"reef.webp", write_webp}, {"reef.tif", write_tiff8}, {"reef.tiff", write_tiff8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir / c.name;
    c.write(source, original);
    const std::string before = testing::file_digest(source);
    const auto destination = dir / (std::string(c.name) + ".corrected.png");
    save_photo(source, destination, profile, Adjustments{1.0}, CancelToken(), {});
    const Bytes file = file_bytes(destination);
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(std::memcmp(file.data(), "\x89PNG", 4), 0);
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

  save_photo(source, destination, table_profile(), Adjustments{0.8, 0.0, 0.3}, CancelToken(), {});

  const JpegInfo info = read_jpeg_info(destination);
  EXPECT_EQ(info.width, 24);  // stored upright
  EXPECT_EQ(info.height, 40);
  ASSERT_EQ(info.app1.size(), 1u);
  EXPECT_EQ(exif_orientation(info.app1[0]), 1);
  EXPECT_EQ(info.app1[0], *load_photo(source).metadata.exif);
  EXPECT_EQ(info.icc, srgb_icc_profile());
  EXPECT_EQ(testing::file_digest(source), before);
}

TEST(PhotoExport, AnyOtherDestinationSuffixThanLowerCaseJpgGetsAPng) {
  TempDir dir;
  const auto source = dir / "a.jpg";
  write_jpeg(source, test_photo(16, 16));
  save_photo(source, dir / "a.corrected.JPG", table_profile(), Adjustments{1.0}, CancelToken(), {});
  EXPECT_EQ(std::memcmp(file_bytes(dir / "a.corrected.JPG").data(), "\x89PNG", 4), 0);
}

TEST(PhotoExport, ExistingDestinationIsRefusedAndUntouched) {
  TempDir dir;
  const auto source = dir / "a.jpg";
  write_jpeg(source, test_photo(16, 16));
  const auto destination = dir / "a.corrected.jpg";
  testing::write_file(destination, "earlier file");
  try {
    save_photo(source, destination, table_profile(), Adjustments{1.0}, CancelToken(), {});
    ADD_FAILURE() << "an existing destination was accepted";
  } catch (const FileExistsError& e) {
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
    save_photo(source, dir / "out.png", c.profile, Adjustments{1.0}, CancelToken(), recorder.callback());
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
  write_png(source, test_photo(8, 600));
  const std::string before = testing::file_digest(source);
  for (const char* name : {"out.png", "out.jpg"}) {
    for (const Profile& profile : {table_profile(), lattice_profile()}) {
      SCOPED_TRACE(name);
      CancelToken cancel;
      int bands = 0;
      const Progress progress = [&](double, const std::string& message) {
        if (message == "Correcting photo" && ++bands == 1) cancel.set();
      };
      EXPECT_THROW(save_photo(source, dir / name, profile, Adjustments{1.0}, cancel, progress), Cancelled);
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
  EXPECT_THROW(
      save_photo(dir / "missing.jpg", dir / "out.jpg", table_profile(), Adjustments{1.0}, cancel, recorder.callback()),
      Cancelled);
  EXPECT_TRUE(recorder.events.empty());
}

TEST(PhotoExport, FailuresLeaveNoTemporaryFolder) {
  TempDir dir;
  const auto source = dir / "a.png";
  write_png(source, test_photo(8, 8, 4));
  // JPEG cannot hold the source's alpha channel: the writer's refusal passes through.
  EXPECT_THROW(save_photo(source, dir / "out.jpg", table_profile(), Adjustments{1.0}, CancelToken(), {}), ValueError);
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
  EXPECT_FALSE(has_temporary_folder(dir.path()));
  // A destination folder that does not exist.
  try {
    save_photo(source, dir / "gone" / "out.png", table_profile(), Adjustments{1.0}, CancelToken(), {});
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not create a temporary folder in ", 0), 0u) << e.what();
  }
}

// ---------------------------------------------------------------- RAW

TEST(RawExport, BecomesA16BitTiffWithProfileSoftwareAndOrientationOne) {
  for (int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    TempDir dir;
    const auto source = dir / "dive.dng";
    create_sample_dng(source, orientation);
    const std::string before = testing::file_digest(source);
    const auto destination = dir / "dive.corrected.tif";
    Recorder recorder;
    save_photo(source, destination, table_profile(), Adjustments{1.0}, CancelToken(), recorder.callback());

    const Bytes file = file_bytes(destination);
    const auto ifd = tiff_ifd(file);
    const auto value = [&](int tag) { return ifd.count(tag) ? ifd.at(tag).value : 0xFFFFFFFFu; };
    ASSERT_TRUE(ifd.count(258));
    EXPECT_EQ(ifd.at(258).count, 3u);  // three SHORTs, stored out of line
    for (int c = 0; c < 3; ++c) EXPECT_EQ(file[value(258) + 2 * c] | file[value(258) + 2 * c + 1] << 8, 16);
    EXPECT_EQ(value(277), 3u);
    EXPECT_EQ(value(262), 2u);
    EXPECT_EQ(value(259), 8u);
    ASSERT_TRUE(ifd.count(274));
    EXPECT_EQ(ifd.at(274).type, 3);
    EXPECT_EQ(ifd.at(274).value, 1u);
    ASSERT_TRUE(ifd.count(305));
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
    EXPECT_EQ(saving->first, 0.9);
    for (auto it = recorder.events.begin(); it != saving; ++it) {
      if (it->second == "Correcting photo") {
        EXPECT_GT(it->first, 0.3);
        EXPECT_LE(it->first, 0.9);
      } else {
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
  save_photo(source, destination, lattice_profile(), Adjustments{1.0, 0.5, -0.2}, CancelToken(), {});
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
    if (message == "Correcting photo") cancel.set();
  };
  EXPECT_THROW(save_photo(source, dir / "out.tif", lattice_profile(), Adjustments{1.0}, cancel, progress), Cancelled);
  EXPECT_FALSE(fs::exists(dir / "out.tif"));
  EXPECT_FALSE(has_temporary_folder(dir.path()));
}

}  // namespace
}  // namespace fathomly
