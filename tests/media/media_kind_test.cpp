/*
 * Checks the fixed sizes of the suffix tables, the classification of file names by their last
 * suffix, and the cancellation check point, which must throw a Cancelled that a std::runtime_error
 * handler does not catch.
 */
#include "base/media_kind.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/cancel.h"

namespace fathomly {
namespace {

TEST(MediaKinds, SuffixSetsHaveTheirFixedSizes) {
  EXPECT_EQ(RAW_EXTENSIONS.size(), 23u);
  EXPECT_EQ(HEIF_EXTENSIONS.size(), 4u);
  EXPECT_EQ(PHOTO_EXTENSIONS.size(), 33u);
  EXPECT_EQ(VIDEO_EXTENSIONS.size(), 5u);
  EXPECT_EQ(SUPPORTED.size(), 38u);
}

TEST(MediaKinds, NamesAreClassifiedBySuffixAlone) {
  struct Case {
    const char* name;
    const char* suffix;
    bool supported;
    MediaKind kind;
  };
  // Unsupported names expect MediaKind::Video. The suffix keeps its case while support ignores
  // case. A name that is only a suffix, that ends in a dot, or whose only dot is in a directory
  // has no suffix.
  const Case cases[] = {
      {"IMG_1.JPG", ".JPG", true, MediaKind::Photo},
      {"clip.MOV", ".MOV", true, MediaKind::Video},
      {"scan.Tiff", ".Tiff", true, MediaKind::Photo},
      {"photo.NEF", ".NEF", true, MediaKind::Raw},
      {"clip.final.mov", ".mov", true, MediaKind::Video},
      {"notes.txt", ".txt", false, MediaKind::Video},
      {"photo.jpg.bak", ".bak", false, MediaKind::Video},
      {".jpg", "", false, MediaKind::Video},
      {"photo.", "", false, MediaKind::Video},
      {"dir.d/noext", "", false, MediaKind::Video},
      {"a.DNG", ".DNG", true, MediaKind::Raw},
      {"reef.webp", ".webp", true, MediaKind::Photo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suffix_of(c.name), c.suffix);
    EXPECT_EQ(is_supported(c.name), c.supported);
    EXPECT_EQ(media_kind(c.name), c.kind);
  }
}

TEST(Cancellation, CheckPointRaisesOnlyAfterTheTokenIsSet) {
  CancelToken token;
  EXPECT_NO_THROW(check_cancel(token));
  // The join orders the other thread's set before the check that follows.
  std::thread([&] { token.set(); }).join();
  EXPECT_THROW(check_cancel(token), Cancelled);
  token.set();
  EXPECT_TRUE(token.is_set());
  // A std::runtime_error handler comes before the Cancelled one, so a Cancelled derived from
  // std::runtime_error would be caught there and fail the test.
  try {
    check_cancel(token);
    FAIL();
  } catch (const std::runtime_error&) {
    FAIL() << "Cancelled must not be an ordinary failure";
  } catch (const Cancelled& c) {
    EXPECT_STREQ(c.what(), "Cancelled");
  }
}

}  // namespace
}  // namespace fathomly
