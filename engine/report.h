#pragma once
// The conversion report's pieces: the profile's JSON form, destination names
// and the atomic rewrite of report.json.
#include <filesystem>

#include "color/profile.h"
#include "engine/analysis.h"
#include "engine/json.h"

namespace fathomly {

// The map form of a profile as a JSON object, members in field order.
Json profile_json(const Profile& profile);

// ".mp4" for a video (the analysis carries video information), ".tif" for RAW,
// ".jpg" for ".jpg"/".jpeg" sources, ".png" for every other photo.
std::string destination_extension(const std::filesystem::path& source, const Analysis& analysis);

// output folder / the source's folder relative to `source_folder` / source name +
// ".corrected" + extension. Fails with ValueError when the source does not lie
// inside `source_folder`, so no output ever lands outside the output folder.
std::filesystem::path destination_path(const std::filesystem::path& source, const std::filesystem::path& source_folder,
                                       const std::filesystem::path& output_folder, const Analysis& analysis);

// Writes the report in the JSON text form to report.tmp and renames it over
// report.json, so a reader never sees a half-written report.
void write_report(const std::filesystem::path& output_folder, const Json& report);

}  // namespace fathomly
