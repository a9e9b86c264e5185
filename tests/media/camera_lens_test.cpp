// A RAW photo's lens, as its decoder names it, in the copy's EXIF.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "media/metadata.h"
#include "tests/support/exif_blocks.h"
#include "tests/support/images.h"
#include "tests/support/photo_files.h"

namespace fathomly::testing {
namespace {

using namespace fixtures;

// The NUL appended to the text means only a whole EXIF ASCII value matches; for example "Dome 12"
// would not be found inside "Dome 12-24mm".
bool holds(const std::vector<std::uint8_t>& block, const std::string& text) {
  const std::string needle = text + std::string(1, '\0');
  return std::search(block.begin(), block.end(), needle.begin(), needle.end()) != block.end();
}

// Tags given in exif_tags are appended after DateTimeOriginal (0x9003), so they must carry higher
// tag numbers to keep the directory ascending.
Bytes camera_file(std::vector<Tag> exif_tags) {
  ExifSpec spec;
  spec.main = {ascii(271, "Diveco"), ascii(272, "Housing One")};
  spec.exif = {ascii(0x9003, "2026:07:14 09:41:07")};  // tags in ascending order
  spec.exif.insert(spec.exif.end(), exif_tags.begin(), exif_tags.end());
  JpegSpec jpeg;
  jpeg.exif = exif_block(spec);
  return jpeg_bytes(smooth(16, 16), jpeg);
}

TEST(CameraLens, TheDecodersLensBecomesLensModelOnlyWhenTheExifNamesNone) {
  const Bytes without = camera_file({});
  // The fourth argument is the decoder's lens name; with no lens tag in the EXIF it is expected to
  // appear in the copy.
  const CameraMetadata added = read_camera_metadata(without, 16, 16, "Macro 60mm F2.8");
  ASSERT_TRUE(added.exif.has_value());
  EXPECT_TRUE(holds(*added.exif, "Macro 60mm F2.8"));

  // 0xa434 is the EXIF lens model tag; when it is present, the decoder's name must not replace it.
  const Bytes with = camera_file({ascii(0xa434, "Dome 12-24mm")});
  const CameraMetadata kept = read_camera_metadata(with, 16, 16, "Macro 60mm F2.8");
  ASSERT_TRUE(kept.exif.has_value());
  EXPECT_TRUE(holds(*kept.exif, "Dome 12-24mm"));
  EXPECT_FALSE(holds(*kept.exif, "Macro 60mm F2.8"));

  // Without a decoder lens name, nothing is added.
  const CameraMetadata none = read_camera_metadata(without, 16, 16);
  ASSERT_TRUE(none.exif.has_value());
  EXPECT_FALSE(holds(*none.exif, "Macro 60mm F2.8"));
}

}  // namespace
}  // namespace fathomly::testing
