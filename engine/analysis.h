#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/image.h"
#include "base/profile.h"
#include "base/video_info.h"
#include "platform/file_state.h"

namespace fathomly {

// The assessment of one file. Never modified after it is made; shared between
// the cache, preview records and running conversions.
struct Analysis {
  Profile profile;
  Image8 preview;                  // preview frame within 720 x 720
  std::optional<VideoInfo> video;  // present for videos only
  // A photo whose copy is a PNG whatever its suffix: it stores more than 8
  // bits per sample or has transparency (which decides for a HEIF photo,
  // whose copy is otherwise a JPEG).
  bool needs_png = false;
  // For a video, which file was assessed: its export hands ffmpeg that file
  // only, never one that took its name since.
  std::optional<platform::FileIdentity> source;
};

using AnalysisPtr = std::shared_ptr<const Analysis>;

// Result record of a preview job.
struct PreviewResult {
  std::filesystem::path path;  // exactly as passed in, not resolved
  AnalysisPtr analysis;
  Image8 after;  // corrected preview frame
};

}  // namespace fathomly
