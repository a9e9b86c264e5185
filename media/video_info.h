#pragma once

namespace fathomly {

struct VideoInfo {
  double duration = 0.0;  // seconds, > 0
  int width = 0;          // as stored, before any display rotation
  int height = 0;
  double fps = 30.0;      // average frame rate; 30 when not stated
  bool audio = false;     // the container has at least one audio stream
  bool operator==(const VideoInfo&) const = default;
};

}  // namespace fathomly
