#pragma once
#include <filesystem>

namespace fathomly {

// source / "Corrected" / stamp[_n], created with its ".underwater-output" marker.
std::filesystem::path new_output_folder(const std::filesystem::path& source_folder);

}  // namespace fathomly
