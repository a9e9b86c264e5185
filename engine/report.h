#pragma once
// The report writer: the one place where the batch's typed record becomes
// JSON, and the atomic rewrite of report.json.
#include <filesystem>

#include "color/profile.h"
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

// Writes the report in the JSON text form to report.tmp in its output folder
// and renames it over report.json, so a reader never sees a half-written report.
void write_report(const BatchReport& report);

}  // namespace fathomly
