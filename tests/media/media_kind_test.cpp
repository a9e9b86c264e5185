#include "media/media_kind.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/cancel.h"

namespace fathomly {
namespace {

TEST(MediaKinds, SuffixSetsHaveTheirFixedSizes) {
  EXPECT_EQ(RAW_EXTENSIONS.size(), 23u);
  EXPECT_EQ(PHOTO_EXTENSIONS.size(), 29u);
  EXPECT_EQ(VIDEO_EXTENSIONS.size(), 5u);
  EXPECT_EQ(SUPPORTED.size(), 34u);
}

TEST(MediaKinds, NamesAreClassifiedBySuffixAlone) {
  struct Case {
    const char* name;
    const char* suffix;
    bool supported;
    const char* kind;
  };
  const Case cases[] = {
      {"IMG_1.JPG", ".JPG", true, "Photo"},     {"clip.MOV", ".MOV", true, "Video"},
      {"scan.Tiff", ".Tiff", true, "Photo"},    {"photo.NEF", ".NEF", true, "RAW"},
      {"clip.final.mov", ".mov", true, "Video"}, {"notes.txt", ".txt", false, "Video"},
      {"photo.jpg.bak", ".bak", false, "Video"}, {".jpg", "", false, "Video"},
      {"photo.", "", false, "Video"},            {"dir.d/noext", "", false, "Video"},
      {"a.DNG", ".DNG", true, "RAW"},            {"reef.webp", ".webp", true, "Photo"},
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
  std::thread([&] { token.set(); }).join();
  EXPECT_THROW(check_cancel(token), Cancelled);
  token.set();
  EXPECT_TRUE(token.is_set());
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
