#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "media/cancel.h"
#include "media/progress.h"

namespace fathomly {

// Path of the ffmpeg program: beside our own executable first, then on PATH.
// Fails with a clear sentence when none is found.
std::string ffmpeg_executable();

// Options for starting a child process (a console-less window on Windows; none elsewhere).
struct ProcessOptions {
  unsigned long creation_flags = 0;
};
ProcessOptions hidden_process_options();

void encode_video(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const Analysis& analysis, double strength, const CancelToken& cancel, const Progress& progress,
                  double recovery = 0.0, double contrast = 0.0);

}  // namespace fathomly
