/*
 * Windows builds set the taskbar identity and find the fonts folder through WINDIR; other builds
 * get versions that do nothing and return nothing.
 */
#include "platform/desktop.h"

#include "platform/environment.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
// shobjidl.h declares it from Windows 7 on.
#include <shobjidl.h>
#endif

namespace fathomly::platform {

#ifdef _WIN32

void set_app_user_model_id(const std::string& id) {
  SetCurrentProcessExplicitAppUserModelID(path_from_utf8(id).c_str());
}

std::optional<std::filesystem::path> windows_fonts_folder() {
  const auto windir = environment("WINDIR");
  // An empty WINDIR counts as unset, so no relative "Fonts" path is returned.
  if (!windir || windir->empty()) return std::nullopt;
  return path_from_utf8(*windir) / "Fonts";
}

#else

void set_app_user_model_id(const std::string&) {}

std::optional<std::filesystem::path> windows_fonts_folder() { return std::nullopt; }

#endif

}  // namespace fathomly::platform
