#pragma once
// Application-wide identity. Plain constants, usable without Qt.

namespace fathomly {

inline constexpr const char* APP_NAME = "Fathomly";
inline constexpr const char* APP_VERSION = "0.1.12";
inline constexpr const char* WINDOWS_APP_ID = "Fathomly.Desktop";

}  // namespace fathomly
