// A batch of HEIF photos: an 8-bit one becomes a JPEG, a deeper one or one
// with transparency a PNG, and a damaged one fails alone.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "color/curve.h"
#include "color/lattice.h"
#include "engine/destination.h"
#include "engine/engine.h"
#include "media/photo.h"
#include "media/thumbnail.h"
#include "tests/support/heif_files.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using testing::TempDir;

// Three 16-bit ramps: red across x from 8000 (at x 48 of 96, 8000 + 48 * 30000 / 96 = 23000),
// green down y from 20000, blue along the diagonal from 30000.
Image16 gradient16(int width, int height) {
  Image16 image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.at(y, x, 0) = static_cast<std::uint16_t>(8000 + x * 30000 / width);
      image.at(y, x, 1) = static_cast<std::uint16_t>(20000 + y * 30000 / height);
      image.at(y, x, 2) = static_cast<std::uint16_t>(30000 + (x + y) * 20000 / (width + height));
    }
  return image;
}

// A 16-bit RGB PNG's samples as libpng reads them.
Image16 read_rgb16(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty image.
  if (!file) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Image16 image;
  // libpng reports errors by longjmp back to this point, leaving image empty; the read struct and
  // file are released either way.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    // PNG stores 16-bit samples big-endian; swapping them lets memcpy give the numbers on a
    // little-endian host.
    png_read_png(png, info, PNG_TRANSFORM_SWAP_ENDIAN, nullptr);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    png_bytepp rows = png_get_rows(png, info);
    image = Image16(width, height, 3);
    // Copies row_size() * 2 bytes per row, two bytes to each 16-bit sample of a three-channel
    // file.
    for (int y = 0; y < height; ++y) std::memcpy(image.row(y), rows[y], image.row_size() * 2);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return image;
}

// IHDR's bit depth and color type.
std::pair<int, int> png_depth_and_type(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  // The 8-byte signature and IHDR's length, type, width and height put the depth at byte 24 and
  // the color type at byte 25; shorter files give {0, 0}.
  if (bytes.size() < 26) return {0, 0};
  return {static_cast<unsigned char>(bytes[24]), static_cast<unsigned char>(bytes[25])};
}

TEST(HeifBatch, EightBitPhotosBecomeJpegsDeepOrTransparentOnesPngsAndADamagedOneFailsAlone) {
  TempDir dir;
  const fs::path folder = dir.path();
  fixtures::HeifSpec turned;
  // Orientation 6 is a quarter turn, so the 96 x 64 pixels come out 64 wide and 96 tall.
  turned.orientation = 6;
  fixtures::write_bytes(folder / "iphone.heic", fixtures::heif_bytes(gradient16(96, 64), std::nullopt, turned));
  fixtures::HeifSpec deep;
  deep.bits = 10;
  fixtures::write_bytes(folder / "sony.hif", fixtures::heif_bytes(gradient16(96, 64), std::nullopt, deep));
  Image16 alpha(96, 64, 1);
  // One-channel alpha, so i % 96 is the column: the left 40 columns are fully transparent, the
  // rest opaque.
  for (std::size_t i = 0; i < alpha.data.size(); ++i) alpha.data[i] = i % 96 < 40 ? 0 : 65535;
  fixtures::write_bytes(folder / "cutout.heic", fixtures::heif_bytes(gradient16(96, 64), alpha, {}));
  const Bytes good = fixtures::heif_bytes(gradient16(96, 64), std::nullopt, {});
  // Only the first 300 bytes of a valid file, so decoding fails part way.
  fixtures::write_bytes(folder / "broken.heic", Bytes(good.begin(), good.begin() + 300));

  Engine engine;
  CancelToken cancel;
  // The damaged last file must fail without stopping the other three.
  const BatchReport report =
      engine.convert({folder / "iphone.heic", folder / "sony.hif", folder / "cutout.heic", folder / "broken.heic"},
                     folder, Adjustments{1.0}, cancel);
  ASSERT_EQ(report.files.size(), 4u);
  EXPECT_EQ(report.files[0].status, FileStatus::Done);
  EXPECT_EQ(report.files[1].status, FileStatus::Done);
  EXPECT_EQ(report.files[2].status, FileStatus::Done);
  EXPECT_EQ(report.files[3].status, FileStatus::Error);
  EXPECT_EQ(report.files[3].error.rfind("Cannot decode this HEIF photo; it may be damaged or incomplete: ", 0), 0u)
      << report.files[3].error;

  const fs::path out = report.output;
  // Output names keep the whole source name and add .corrected plus the chosen extension.
  ASSERT_TRUE(fs::exists(out / "iphone.heic.corrected.jpg"));
  const PhotoAtDepth jpeg = load_photo_at_depth(out / "iphone.heic.corrected.jpg");
  EXPECT_EQ(std::get<LoadedPhoto>(jpeg).photo.width, 64);  // upright, turned once
  EXPECT_EQ(std::get<LoadedPhoto>(jpeg).photo.height, 96);

  ASSERT_TRUE(fs::exists(out / "sony.hif.corrected.png"));
  EXPECT_EQ(png_depth_and_type(out / "sony.hif.corrected.png"), std::make_pair(16, 2));  // 16-bit RGB
  // Corrected with the 16-bit table or lattice, exactly.
  const PhotoAtDepth source = load_photo_at_depth(folder / "sony.hif");
  const Image16 copy = read_rgb16(out / "sony.hif.corrected.png");
  const Profile& profile = *report.files[1].profile;
  const Image16& pixels = std::get<LoadedPhoto16>(source).photo;
  const Adjustments adjustments{1.0};
  // Recomputes the correction: the lattice when the plan needs it, otherwise a per-channel table
  // quantized to 16 bits; the PNG must match bit for bit.
  const Image16 expected = plan(profile, adjustments).uses_lattice()
                               ? apply_cube(pixels, make_recovery_cube(plan(profile, adjustments)))
                               : apply_table(pixels, quantize_lut<std::uint16_t>(make_lut(plan(profile, adjustments))));
  EXPECT_EQ(copy, expected);

  ASSERT_TRUE(fs::exists(out / "cutout.heic.corrected.png"));
  // Transparency forces PNG, but the 8-bit source stays 8-bit, with its alpha kept.
  EXPECT_EQ(png_depth_and_type(out / "cutout.heic.corrected.png"), std::make_pair(8, 6));  // 8-bit RGBA
}

TEST(HeifBatch, ThePreviewFrameIsThatOfThePixelsTheExportReads) {
  TempDir dir;
  fixtures::HeifSpec spec;
  spec.orientation = 3;
  spec.bits = 10;
  const fs::path file = dir / "a.heic";
  fixtures::write_bytes(file, fixtures::heif_bytes(gradient16(1000, 800), std::nullopt, spec));
  Engine engine;
  CancelToken cancel;
  const PreviewResult preview = engine.preview(file, Adjustments{1.0}, cancel);
  EXPECT_TRUE(preview.analysis->needs_png);
  // The preview must be the thumbnail of the oriented pixels load_photo gives, the same pixels the
  // export reads.
  EXPECT_EQ(preview.analysis->preview, thumbnail(load_photo(file).photo));
  EXPECT_EQ(destination_extension(file, *preview.analysis), ".png");
  // A default Analysis asks for no PNG, so the extension is .jpg.
  EXPECT_EQ(destination_extension(file, Analysis{}), ".jpg");
}

}  // namespace
}  // namespace fathomly
