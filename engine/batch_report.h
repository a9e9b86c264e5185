#pragma once
// The record of one batch conversion: what report.json holds, as typed values.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/adjustments.h"
#include "base/profile.h"
#include "engine/file_status.h"

namespace fathomly {

// Running from the first write; then exactly one of the three final states.
enum class BatchStatus { Running, Completed, Cancelled, Failed };

// One started file, in processing order.
struct FileOutcome {
  std::filesystem::path source;
  FileStatus status = FileStatus::Working;
  std::optional<Profile> profile;               // once the assessment has succeeded
  std::optional<std::filesystem::path> output;  // once the destination has been chosen
  std::string error;                            // the failure's message; meaningful only for Error
  // What the copy is beyond its format, for a clip converted on the way
  // ("HDR clip · saved as SDR", video_copy_note); empty for every other file.
  std::string copy_note;
};

struct BatchReport {
  using Clock = std::chrono::system_clock;

  Clock::time_point started;  // taken after the output folder was made
  // As recorded (Correction::recorded): the strength as passed, the recovery
  // and the contrast as the correction limits them.
  Adjustments adjustments;
  std::filesystem::path source;  // the source folder as passed
  std::filesystem::path output;  // the output folder
  BatchStatus status = BatchStatus::Running;
  std::vector<FileOutcome> files;
  std::optional<Clock::time_point> finished;  // set together with the final status
};

// How many of the report's files ended in `status`.
inline std::size_t count_files(const BatchReport& report, FileStatus status) {
  return static_cast<std::size_t>(std::count_if(report.files.begin(), report.files.end(),
                                                [status](const FileOutcome& f) { return f.status == status; }));
}

}  // namespace fathomly
