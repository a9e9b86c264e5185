#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/correction.h"
#include "base/progress.h"
#include "engine/analysis.h"
#include "platform/process.h"

namespace fathomly {

// Path of the ffmpeg program: beside our own executable first, then on PATH.
// Fails with a clear sentence when none is found.
std::string ffmpeg_executable();

// Options for starting a child process: CREATE_NO_WINDOW on Windows, so that no
// console window opens; none elsewhere.
using ProcessOptions = platform::ProcessOptions;
ProcessOptions hidden_process_options();

// Writes the corrected copy of a video as H.264/AAC MP4 with the ffmpeg program,
// which applies the correction from a cube file; reports "Converting video"
// (0 to 0.99) and "Video saved" (1.0). Requires `analysis.video`; `correction`
// is planned from `analysis.profile`. The source
// is opened once, without following a link, and must be the file that was
// assessed (`analysis.source`, when set); ffmpeg reads that open file.
void encode_video(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const Analysis& analysis, const Correction& correction, const CancelToken& cancel,
                  const Progress& progress);

// The cube file in the working folder and the filters that read it.
inline constexpr const char* CUBE_NAME = "correction.cube";
inline constexpr const char* LUT3D_FILTER = "lut3d=file=correction.cube:interp=trilinear";
inline constexpr const char* LUT1D_FILTER = "lut1d=file=correction.cube:interp=linear";
// Writes the correction into `folder` as CUBE_NAME, the curves as a 1-D file
// or the lattice as a 3-D one, and returns the filter that reads it
// (LUT1D_FILTER or LUT3D_FILTER).
std::string write_correction_cube(const std::filesystem::path& folder, const Correction& correction);

// Follows the color filter: even dimensions, BT.709 limited-range 4:2:0.
inline constexpr const char* VIDEO_FILTER_TAIL =
    ",pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
    "setparams=range=limited:color_primaries=bt709:color_trc=bt709:colorspace=bt709";

// How ffmpeg is to read the source: the name under which it opens the file we
// hold open (platform::shared_input_name), and the demuxer our own libraries
// found, so that ffmpeg neither guesses the format from the content (an HLS
// playlist or concatenation script would open further files) nor opens
// anything but that one file ("-protocol_whitelist file").
struct VideoInput {
  std::string name;
  std::string demuxer;
};

// Follows the color filter for a 10- or 12-bit SDR clip: as VIDEO_FILTER_TAIL,
// with 10-bit 4:2:0 samples.
inline constexpr const char* DEEP_VIDEO_FILTER_TAIL =
    ",pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p10le,"
    "setparams=range=limited:color_primaries=bt709:color_trc=bt709:colorspace=bt709";

// How a clip's pictures are prepared, corrected and encoded, by its kind
// (VideoInfo::signal).
struct VideoEncoding {
  // Filters before the color filter: what brings the pictures to 16-bit RGB
  // (and an HDR clip's to SDR BT.709) so that the correction is applied at
  // 16-bit precision; each ends with a comma. Empty for an 8-bit clip, whose
  // correction runs on the decoder's 8-bit samples as it always has.
  std::string before_correction;
  std::string tail;                  // VIDEO_FILTER_TAIL or DEEP_VIDEO_FILTER_TAIL
  std::vector<std::string> encoder;  // the "-c:v" arguments and the encoder's settings
};

// 8-bit SDR: H.264 (libx264, medium, CRF 18), exactly as ever. 10/12-bit SDR:
// 10-bit HEVC (libx265 Main 10, medium, CRF 20, which x265 puts at the
// quality of x264's CRF 18) tagged 'hvc1' so that Apple's and Windows'
// players take it. HDR and BT.2020: converted to SDR BT.709, then as 8-bit.
VideoEncoding video_encoding(const VideoInfo& info);

// The 46 arguments of the encode, program first: an 8-bit clip's.
std::vector<std::string> ffmpeg_command(const std::string& program, const VideoInput& input,
                                        const std::string& color_filter, const std::filesystem::path& output);

// The arguments of the encode of a clip prepared and encoded as `encoding` says.
std::vector<std::string> ffmpeg_command(const std::string& program, const VideoInput& input,
                                        const std::string& color_filter, const std::filesystem::path& output,
                                        const VideoEncoding& encoding);

// For a line of ffmpeg's "-progress" output that starts with "out_time_us=" and
// holds an integer: that time as a fraction of `duration` seconds, within 0..0.99.
// Any other line (including "out_time_us=N/A") gives nothing.
std::optional<double> progress_fraction(const std::string& line, double duration);

}  // namespace fathomly
