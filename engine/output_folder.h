#pragma once
#include <chrono>
#include <filesystem>

#include "branding/branding.h"

namespace fathomly {

// source / "Corrected" / stamp[_n], created with its ".underwater-output" marker.
std::filesystem::path new_output_folder(const std::filesystem::path& source_folder);

// The same with the stamp taken from `now` instead of the clock.
std::filesystem::path new_output_folder(const std::filesystem::path& source_folder,
                                        std::chrono::system_clock::time_point now);

// Content of the OUTPUT_MARKER file (branding.h) before the platform's line end.
inline constexpr const char* OUTPUT_MARKER_TEXT = "Fathomly output";

}  // namespace fathomly
