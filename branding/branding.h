#pragma once
// Application-wide identity. Plain constants, usable without Qt (target
// fathomly_identity).
#include "branding/version.h"

namespace fathomly {

inline constexpr const char* APP_NAME = "Fathomly";
inline constexpr const char* WINDOWS_APP_ID = "Fathomly.Desktop";

// Name of the marker file that identifies an output folder: the batch
// conversion writes it, the folder scan skips folders that hold it.
inline constexpr const char* OUTPUT_MARKER = ".underwater-output";

}  // namespace fathomly
