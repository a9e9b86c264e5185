// What a corrected video keeps of its source's tags, read back with FFmpeg's libraries.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/adjustments.h"
#include "engine/analysis.h"
#include "engine/video_export.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// Holds the container's own tags in global and the tags of the first video stream in video, each
// keyed by tag name.
struct Tags {
  std::map<std::string, std::string> global;
  std::map<std::string, std::string> video;
};

// Returns empty maps after recording a non-fatal test failure when the file cannot be opened, so
// the caller's own assertions decide whether the test stops.
Tags read_tags(const fs::path& path) {
  AVFormatContext* context = nullptr;
  Tags tags;
  if (avformat_open_input(&context, path.string().c_str(), nullptr, nullptr) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return tags;
  }
  // Probes the streams so their codec parameters are filled before codec_type is tested below; the
  // result is not checked.
  avformat_find_stream_info(context, nullptr);
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // back walks the dictionary to its end.
  while ((entry = av_dict_get(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
    tags.global[entry->key] = entry->value;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    entry = nullptr;
    while ((entry = av_dict_get(context->streams[i]->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
      tags.video[entry->key] = entry->value;
    // Only the first video stream's tags are read; later video streams are ignored.
    break;
  }
  avformat_close_input(&context);
  return tags;
}

TEST(VideoMetadata, ACameraClipKeepsItsMakeModelPlaceAndTimeAndStaysUnrotated) {
  testing::TempDir dir;
  const fs::path clip = dir / "dive.mov";
  // use_metadata_tags lets the MOV muxer write arbitrary keys such as the com.apple.quicktime
  // ones, not only its built-in set.
  testing::make_clip(clip, {"-f",        "lavfi",
                            "-i",        "testsrc=size=64x48:rate=12",
                            "-t",        "1",
                            "-c:v",      "ffv1",
                            "-metadata", "make=Brinvale",
                            "-metadata", "model=Depth One",
                            "-metadata", "com.apple.quicktime.location.ISO6709=+27.2579+033.8116/",
                            "-metadata", "com.apple.quicktime.software=DiveCam 2",
                            "-metadata", "creation_time=2026-07-14T09:41:07Z",
                            "-movflags", "use_metadata_tags"});
  const Tags source = read_tags(clip);
  // Only make is checked here, but the loop below calls at() on the source for every key, so each
  // of them must be present in the fixture.
  ASSERT_EQ(source.global.count("make"), 1u) << "the fixture lacks its tags";

  // The analysis is filled by hand to match the clip: 64 x 48 at 12 fps for one second.
  Analysis analysis;
  analysis.preview = Image8(8, 6);
  analysis.video.emplace();
  analysis.video->duration = 1.0;
  analysis.video->width = 64;
  analysis.video->height = 48;
  analysis.video->fps = 12.0;
  const fs::path destination = dir / "dive.mp4";
  encode_video(clip, destination, analysis, plan(analysis.profile, Adjustments{1.0}), CancelToken(), {});

  const Tags copy = read_tags(destination);
  for (const char* key : {"make", "model", "com.apple.quicktime.location.ISO6709", "com.apple.quicktime.software"})
    EXPECT_EQ(copy.global.count(key) ? copy.global.at(key) : "(absent)", source.global.at(key)) << key;
  ASSERT_EQ(copy.global.count("creation_time"), 1u);
  // rfind at position 0 is a prefix test, so the copy may add fractional seconds or a different
  // suffix after 09:41:07.
  EXPECT_EQ(copy.global.at("creation_time").rfind("2026-07-14T09:41:07", 0), 0u);
  EXPECT_EQ(copy.video.count("rotate"), 0u);
}

}  // namespace
}  // namespace fathomly
