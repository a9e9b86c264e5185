#pragma once
// The report writer: the one place where typed records become JSON (the
// conversion report and the command line's assessment listing), and the atomic
// rewrite of report.json.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/adjustments.h"
#include "base/profile.h"
#include "engine/analysis.h"
#include "engine/batch_report.h"
#include "engine/json.h"

namespace fathomly {

// The map form of a profile as a JSON object, members in field order: "gains",
// "gamma", "black", "white", "confidence", "cast", "variation", "warning",
// "recovery_capacity", "green_cast".
Json profile_json(const Profile& profile);

// The whole report, members in the order of report.json; "model" only when
// the adjustments' model is not the standard one; "finished" only once the
// batch has ended; a file's "profile", "output" and "error" only when set, and
// with the physical model its "physical" correction beside the "profile".
Json report_json(const BatchReport& report);

// The map form of the physical model's correction: "veil" and "gains" (red,
// green, blue), "saturation", "amount", "confidence", "warning".
Json water_model_json(const WaterModel& model);

// One element of the command line's assessment listing: "source"; "kind" when
// the file's suffix is supported; "model" unless `model` is the standard one;
// then, with an analysis, "profile", for the physical model "physical" (its
// map form), "preview" (width, height) and, for a video, "video"; without one,
// "error" with `error`.
Json assessment_json(const std::filesystem::path& source, const Analysis* analysis, const std::string& error = {},
                     Model model = Model::Standard);

// The report's name in its output folder.
inline constexpr const char* REPORT_NAME = "report.json";

// Writes the report in the JSON text form to a new file of a name of its own
// in its output folder and renames it over report.json, so a reader never sees
// a half-written report. A failure leaves no such file behind.
void write_report(const BatchReport& report);

// When a running batch rewrites its report. Each write costs time in
// proportion to the files already recorded, so writing after every file costs
// time in the square of their number (10,000 quick files: about a minute). A
// report of at most 64 files is written after every file (their writes cost
// next to nothing, whatever the machine's load); a larger one once a second
// has passed since the last write ended, or earlier when that much time is at
// least 20 times what the last write took, so the writes never take more than
// about 5 % of a batch's time. A run that is killed leaves the report of
// the last write, at most about a second behind.
class ReportSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReportSchedule(std::function<Clock::time_point()> now = Clock::now);
  // Whether the next write is due, with `recorded` files in the report.
  bool due(std::size_t recorded) const;
  // Reports of up to this many files are written after every file.
  static constexpr std::size_t ALWAYS_WRITTEN = 64;
  // Writes the report (write_report) and notes when it ended and what it took.
  void write(const BatchReport& report);
  // Notes a write that started at `start` and has just ended, without writing.
  void wrote(Clock::time_point start);

 private:
  std::function<Clock::time_point()> now_;
  Clock::time_point last_end_;
  Clock::duration last_cost_{};
};

}  // namespace fathomly
