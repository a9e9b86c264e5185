#pragma once

namespace fathomly {

// How a clip's pictures are coded, as far as its copy depends on it.
enum class VideoSignal {
  Sdr8,     // 8-bit standard dynamic range: corrected and encoded as 8-bit H.264
  SdrDeep,  // 10 or 12 bits, standard dynamic range: corrected at 16 bits, encoded as 10-bit HEVC
  // HDR (PQ or HLG), or BT.2020 primaries: turned into an SDR BT.709 picture
  // first, then corrected and encoded as an 8-bit clip is
  Hdr,
};

// The stream's color description, ITU-T H.273 code points as stated (2,
// unspecified, when not stated); the range is FFmpeg's (1 limited, 2 full,
// 0 unspecified).
// The H.273 transfer characteristics of high dynamic range.
inline constexpr int TRANSFER_PQ = 16;
inline constexpr int TRANSFER_HLG = 18;

struct VideoColor {
  int primaries = 2;
  int transfer = 2;
  int matrix = 2;
  int range = 0;
  bool operator==(const VideoColor&) const = default;
};

struct VideoInfo {
  double duration = 0.0;  // seconds, > 0
  int width = 0;          // as stored, before any display rotation
  int height = 0;
  double fps = 30.0;   // average frame rate; 30 when not stated
  bool audio = false;  // the container has at least one audio stream
  VideoSignal signal = VideoSignal::Sdr8;
  VideoColor color;
  bool operator==(const VideoInfo&) const = default;
};

}  // namespace fathomly
