#pragma once
// What the desktop session offers the window: the application's identity and
// the system's fonts.
#include <filesystem>
#include <optional>
#include <string>

namespace fathomly::platform {

// Sets the process's explicit application user model id (Windows), which
// groups its windows and taskbar entries under the application; the result
// is ignored. Does nothing on other systems.
void set_app_user_model_id(const std::string& id);

// The folder "Fonts" inside the folder named by the environment variable
// WINDIR, on Windows when WINDIR is set; nothing on other systems.
std::optional<std::filesystem::path> windows_fonts_folder();

}  // namespace fathomly::platform
