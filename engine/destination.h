#pragma once
// Where the corrected copy of a source file goes.
#include <filesystem>
#include <string>

#include "engine/analysis.h"

namespace fathomly {

// ".mp4" for a video (the analysis carries video information), ".tif" for RAW,
// ".jpg" for ".jpg"/".jpeg" sources and for HEIF photos of 8 bits per sample
// without transparency, ".png" for every other photo.
std::string destination_extension(const std::filesystem::path& source, const Analysis& analysis);

// Added to a source subfolder's name when its copies' folder would bear a name
// the output folder keeps for itself (report.json, the marker file).
inline constexpr const char* RESERVED_SUFFIX = " (folder)";

// output folder / the source's folder relative to `source_folder` / source name +
// ".corrected" + extension. A first subfolder named like the report or the
// marker, in any letter case, gets RESERVED_SUFFIX. Fails with ValueError when
// the source does not lie inside `source_folder`, by its name and with every
// link resolved, so no output ever lands outside the output folder and no
// file from outside the folder is converted.
std::filesystem::path destination_path(const std::filesystem::path& source, const std::filesystem::path& source_folder,
                                       const std::filesystem::path& output_folder, const Analysis& analysis);

}  // namespace fathomly
