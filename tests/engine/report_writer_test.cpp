/*
 * Pins the text forms that report.json and the assessment listing carry: the fixed word for each
 * enum value, the order of a profile's members, which members a file entry or a listing element
 * holds in each state, and that "finished" appears only once the batch has ended. Each test builds
 * a value by hand, runs it through to_text, profile_json, report_json or assessment_json, and
 * compares member names through keys_of, so order matters as much as presence.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/report.h"
#include "engine/words.h"
#include "tests/support/reports.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::keys_of;

// The words are an interface: report.json stores them and the window shows
// them.
TEST(Words, EveryTypedValueHasItsFixedWord) {
  EXPECT_EQ(to_text(MediaKind::Raw), "RAW");
  EXPECT_EQ(to_text(MediaKind::Photo), "Photo");
  EXPECT_EQ(to_text(MediaKind::Video), "Video");
  EXPECT_EQ(to_text(Confidence::Good), "Good");
  EXPECT_EQ(to_text(Confidence::Limited), "Limited");
  EXPECT_EQ(to_text(Cast::Neutral), "Mild / neutral");
  EXPECT_EQ(to_text(Cast::Green), "Green");
  EXPECT_EQ(to_text(Cast::BlueCyan), "Blue / cyan");
  // File and batch statuses are lower case while kinds, confidence and casts are capitalised; both
  // Cancelled enumerators share the word "cancelled".
  EXPECT_EQ(to_text(FileStatus::Working), "working");
  EXPECT_EQ(to_text(FileStatus::Done), "done");
  EXPECT_EQ(to_text(FileStatus::Error), "error");
  EXPECT_EQ(to_text(FileStatus::Cancelled), "cancelled");
  EXPECT_EQ(to_text(BatchStatus::Running), "running");
  EXPECT_EQ(to_text(BatchStatus::Completed), "completed");
  EXPECT_EQ(to_text(BatchStatus::Cancelled), "cancelled");
  EXPECT_EQ(to_text(BatchStatus::Failed), "failed");
}

TEST(ProfileMapForm, HoldsEveryFieldInOrderWithItsWords) {
  Profile p;
  p.gains = {1.241, 1.0, 1.109};
  p.gamma = 0.9997;
  p.black = 0.025;
  p.white = 0.94;
  p.confidence = Confidence::Limited;
  p.cast = Cast::Green;
  p.warning = "Few distinct colors detected; check the preview before exporting.";
  p.recovery_capacity = 0.255;
  p.green_cast = 0.94;
  // variation is never set on p, yet its key sits between cast and warning and reads 0.0, so
  // profile_json always writes it, from the default value.
  const Json map = profile_json(p);
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"gains", "gamma", "black", "white", "confidence", "cast",
                                                    "variation", "warning", "recovery_capacity", "green_cast"}));
  // Compared as one Json array, so the three values must also keep their order.
  EXPECT_EQ(map.at("gains"), Json(Json::Array{Json(1.241), Json(1.0), Json(1.109)}));
  EXPECT_EQ(map.at("confidence").as_string(), "Limited");
  EXPECT_EQ(map.at("cast").as_string(), "Green");
  EXPECT_EQ(map.at("variation").as_double(), 0.0);
  EXPECT_EQ(map.at("warning").as_string(), p.warning);
  EXPECT_EQ(map.at("green_cast").as_double(), 0.94);
}

// A file entry holds only what is known about the file: the profile once it was
// assessed, the output once it was named, the error only for a failed file.
TEST(ReportWriter, AFileEntryHoldsOnlyWhatIsKnown) {
  struct Case {
    const char* what;
    FileStatus status;
    bool profile;
    bool output;
    std::vector<std::string> keys;
  };
  // The cases follow where a file can stop: profile once assessment succeeded, output once a name
  // was chosen, error only with Error status; a cancelled file carries no error even after its
  // export began.
  const std::vector<Case> cases = {
      {"done", FileStatus::Done, true, true, {"source", "status", "profile", "output"}},
      {"failed assessment", FileStatus::Error, false, false, {"source", "status", "error"}},
      {"failed naming", FileStatus::Error, true, false, {"source", "status", "profile", "error"}},
      {"failed export", FileStatus::Error, true, true, {"source", "status", "profile", "output", "error"}},
      {"cancelled while assessing", FileStatus::Cancelled, false, false, {"source", "status"}},
      {"cancelled while exporting", FileStatus::Cancelled, true, true, {"source", "status", "profile", "output"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchReport report;
    report.output = "/out";
    FileOutcome file;
    file.source = "/src/a.png";
    file.status = c.status;
    if (c.profile) file.profile = Profile{};
    if (c.output) file.output = fs::path("/out/a.png.corrected.png");
    if (c.status == FileStatus::Error) file.error = "It broke.";
    report.files.push_back(file);
    // The single pushed file is element 0 of "files" in the full report.
    const Json entry = report_json(report).at("files").as_array().at(0);
    EXPECT_EQ(keys_of(entry), c.keys);
    EXPECT_EQ(entry.at("status").as_string(), to_text(c.status));
    if (c.status == FileStatus::Error) {
      EXPECT_EQ(entry.at("error").as_string(), "It broke.");
    }
  }
}

TEST(ReportWriter, FinishedIsTheLastMemberAndOnlyOnceTheBatchHasEnded) {
  BatchReport report;
  // A fixed instant keeps iso_timestamp's text stable; status and finished are left untouched, so
  // the report reads as running.
  report.started = std::chrono::system_clock::time_point(std::chrono::seconds(1715954589));
  const std::vector<std::string> running{
      "app_name",          "app_version", "started", "strength", "color_recovery", "color_recovery_method",
      "green_cast_method", "contrast",    "source",  "output",   "status",         "files"};
  EXPECT_EQ(keys_of(report_json(report)), running);
  EXPECT_EQ(report_json(report).at("status").as_string(), "running");

  report.status = BatchStatus::Completed;
  // Only 42 µs after start: the inequality below holds only if the timestamps keep sub-second
  // digits, since a whole-second text would print both equal.
  report.finished = report.started + std::chrono::microseconds(42);
  const Json ended = report_json(report);
  std::vector<std::string> all = running;
  all.push_back("finished");
  EXPECT_EQ(keys_of(ended), all);
  EXPECT_EQ(ended.at("started").as_string(), iso_timestamp(report.started));
  EXPECT_EQ(ended.at("finished").as_string(), iso_timestamp(*report.finished));
  EXPECT_NE(ended.at("finished").as_string(), ended.at("started").as_string());
}

// The listing's members follow what is known: no kind for an unsupported
// suffix, the video's parameters only for a video, an error instead of a
// profile.
TEST(AssessmentListing, AnElementHoldsOnlyWhatIsKnown) {
  Analysis photo;
  photo.preview = Image8(40, 30, 3);
  Analysis video = photo;
  // signal and color are set, yet the expected "video" object holds only duration, width, height,
  // fps and audio, so those two stay out of the listing.
  video.video = VideoInfo{
      .duration = 2.5, .width = 64, .height = 48, .fps = 6.0, .audio = true, .signal = VideoSignal::Sdr8, .color = {}};

  EXPECT_EQ(keys_of(assessment_json("/a/reef.png", &photo)),
            (std::vector<std::string>{"source", "kind", "profile", "preview"}));
  const Json clip = assessment_json("/a/clip.MOV", &video);
  EXPECT_EQ(keys_of(clip), (std::vector<std::string>{"source", "kind", "profile", "preview", "video"}));
  EXPECT_EQ(clip.at("kind").as_string(), "Video");
  // The listing keeps only the preview's width and height, [40, 30], not its pixels or its channel
  // count.
  EXPECT_EQ(clip.at("preview"), Json(Json::Array{Json(40), Json(30)}));
  EXPECT_EQ(clip.at("video"), Json(Json::Object{{"duration", Json(2.5)},
                                                {"width", Json(64)},
                                                {"height", Json(48)},
                                                {"fps", Json(6.0)},
                                                {"audio", Json(true)}}));

  // No analysis but an error text: the kind still comes from the suffix, here RAW, while profile
  // and preview are left out.
  const Json raw = assessment_json("/a/b.NEF", nullptr, "It broke.");
  EXPECT_EQ(keys_of(raw), (std::vector<std::string>{"source", "kind", "error"}));
  EXPECT_EQ(raw.at("kind").as_string(), "RAW");
  EXPECT_EQ(raw.at("error").as_string(), "It broke.");
  // A suffix with no media kind drops the "kind" member entirely, leaving just source and error.
  EXPECT_EQ(keys_of(assessment_json("/a/notes.txt", nullptr, "Not supported.")),
            (std::vector<std::string>{"source", "error"}));
}

}  // namespace
}  // namespace fathomly
