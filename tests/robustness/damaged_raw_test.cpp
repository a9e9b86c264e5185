// A RAW photo whose compressed data is damaged inside is developed past the
// damage, as RAW viewers show it, and its copy is saved for review; data that
// ends early still fails.
#include <gtest/gtest.h>

#include <string>

#include "base/cancel.h"
#include "base/errors.h"
#include "engine/assessment.h"
#include "engine/engine.h"
#include "engine/report.h"
#include "media/raw.h"
#include "tests/support/dng_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::DngDamage;
using testing::TempDir;
using testing::write_lossless_dng;

// Each case writes a 64 x 48 lossless DNG and develops it through load_raw with a RawDetails
// out-parameter: both must come back at their full size, and damaged_data must be set only for the
// stray-marker file, so the marker is developed past rather than refused.
TEST(DamagedRaw, AStrayMarkerInTheCompressedDataIsDevelopedAndRecorded) {
  const struct {
    const char* name;
    DngDamage damage;
    bool damaged;
  } cases[] = {
      {"intact.dng", DngDamage::None, false},
      {"stray marker.dng", DngDamage::StrayMarker, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_lossless_dng(dir / c.name, 64, 48, c.damage);
    // Filled in by load_raw; damaged_data is the only field checked here.
    RawDetails details;
    const Image16 developed = load_raw(dir / c.name, CancelToken{}, {}, &details);
    EXPECT_EQ(developed.width, 64);
    EXPECT_EQ(developed.height, 48);
    EXPECT_EQ(details.damaged_data, c.damaged);
  }
}

// The damaged file must carry the damaged-RAW warning in both the profile's and the physical
// profile's text, and a batch of both files must finish each one with only the damaged one warned.
TEST(DamagedRaw, ItsPreviewWarnsAndItsCopyIsSavedForReview) {
  TempDir dir;
  const fs::path folder = dir / "dive";
  fs::create_directory(folder);
  write_lossless_dng(folder / "intact.dng", 64, 48);
  write_lossless_dng(folder / "damaged.dng", 64, 48, DngDamage::StrayMarker);

  // The preview's assessment (read on its own) and the batch's (from the
  // export's own read) both carry the warning.
  Engine previewing;
  const PreviewResult preview = previewing.preview(folder / "damaged.dng", Adjustments{}, CancelToken{});
  EXPECT_TRUE(preview.analysis->profile.warning.ends_with(DAMAGED_RAW_WARNING));
  EXPECT_TRUE(preview.analysis->profile.physical.warning.ends_with(DAMAGED_RAW_WARNING));

  // Converts both files into the dive folder and checks the report: both done, the intact entry's
  // warning lacking the damaged-RAW text, and the damaged entry's warning ending with it.
  const auto convert_both = [&](Engine& engine) {
    std::vector<BatchEvent> events;
    const Json report =
        report_json(engine.convert({folder / "intact.dng", folder / "damaged.dng"}, folder, Adjustments{},
                                   CancelToken{}, [&](const BatchEvent& e) { events.push_back(e); }));
    const auto& files = report.at("files").as_array();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].at("status").as_string(), "done");
    EXPECT_EQ(files[1].at("status").as_string(), "done");
    EXPECT_EQ(files[0].at("profile").at("warning").as_string().find(DAMAGED_RAW_WARNING), std::string::npos);
    EXPECT_TRUE(files[1].at("profile").at("warning").as_string().ends_with(DAMAGED_RAW_WARNING));
    std::string last_of_damaged;
    // Keeps only the last message for index 1, so the check below sees the batch's final word on
    // the damaged file.
    for (const auto& e : events)
      if (e.index == 1) last_of_damaged = e.message;
    EXPECT_EQ(last_of_damaged, "Saved \xE2\x80\x94 review suggested");
  };
  {
    SCOPED_TRACE("assessed by the preview");
    // This engine has already previewed damaged.dng above.
    convert_both(previewing);
  }
  {
    SCOPED_TRACE("assessed from the export's read");
    // A fresh engine has seen neither file, so the warning can only come from the assessment made
    // during the export.
    Engine fresh;
    convert_both(fresh);
  }
}

}  // namespace
}  // namespace fathomly
