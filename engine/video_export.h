#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "color/adjustments.h"
#include "engine/analysis.h"
#include "media/cancel.h"
#include "media/progress.h"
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
// (0 to 0.99) and "Video saved" (1.0). Requires `analysis.video`. The source
// is opened once, without following a link, and must be the file that was
// assessed (`analysis.source`, when set); ffmpeg reads that open file.
void encode_video(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const Analysis& analysis, const Adjustments& adjustments, const CancelToken& cancel,
                  const Progress& progress);

// The cube file in the working folder and the filters that read it.
inline constexpr const char* CUBE_NAME = "correction.cube";
inline constexpr const char* LUT3D_FILTER = "lut3d=file=correction.cube:interp=trilinear";
inline constexpr const char* LUT1D_FILTER = "lut1d=file=correction.cube:interp=linear";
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

// The 46 arguments of the encode, program first.
std::vector<std::string> ffmpeg_command(const std::string& program, const VideoInput& input,
                                        const std::string& color_filter, const std::filesystem::path& output);

// For a line of ffmpeg's "-progress" output that starts with "out_time_us=" and
// holds an integer: that time as a fraction of `duration` seconds, within 0..0.99.
// Any other line (including "out_time_us=N/A") gives nothing.
std::optional<double> progress_fraction(const std::string& line, double duration);

}  // namespace fathomly
