#pragma once
// The report writer: the one place where typed records become JSON (the
// conversion report and the command line's assessment listing), and the atomic
// rewrite of report.json.
#include <filesystem>
#include <string>

#include "color/adjustments.h"
#include "color/profile.h"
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

// Writes the report in the JSON text form to report.tmp in its output folder
// and renames it over report.json, so a reader never sees a half-written report.
void write_report(const BatchReport& report);

}  // namespace fathomly
