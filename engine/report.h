#pragma once
// The report writer: the one place where typed records become JSON (the
// conversion report and the command line's assessment listing), and the atomic
// rewrite of report.json.
#include <filesystem>
#include <string>

#include "color/profile.h"
#include "engine/analysis.h"
#include "engine/batch_report.h"
#include "engine/json.h"

namespace fathomly {

// The map form of a profile as a JSON object, members in field order: "gains",
// "gamma", "black", "white", "confidence", "cast", "variation", "warning",
// "recovery_capacity", "green_cast".
Json profile_json(const Profile& profile);

// The whole report, members in the order of report.json; "finished" only once
// the batch has ended, a file's "profile", "output" and "error" only when set.
Json report_json(const BatchReport& report);

// One element of the command line's assessment listing: "source"; "kind" when
// the file's suffix is supported; then, with an analysis, "profile", "preview"
// (width, height) and, for a video, "video"; without one, "error" with `error`.
Json assessment_json(const std::filesystem::path& source, const Analysis* analysis, const std::string& error = {});

// Writes the report in the JSON text form to report.tmp in its output folder
// and renames it over report.json, so a reader never sees a half-written report.
void write_report(const BatchReport& report);

}  // namespace fathomly
