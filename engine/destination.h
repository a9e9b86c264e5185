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

// output folder / the source's folder relative to `source_folder` / source name +
// ".corrected" + extension. Fails with ValueError when the source does not lie
// inside `source_folder`, so no output ever lands outside the output folder.
std::filesystem::path destination_path(const std::filesystem::path& source, const std::filesystem::path& source_folder,
                                       const std::filesystem::path& output_folder, const Analysis& analysis);

}  // namespace fathomly
