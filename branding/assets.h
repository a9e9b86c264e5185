#pragma once
// Where the application's image assets live, and the icon made from them.
#include <QIcon>
#include <filesystem>

class QApplication;

namespace fathomly {

// Absolute path of the "assets" folder installed beside the program (links
// resolved); found also when the program runs from its build tree.
std::filesystem::path assets_dir();
extern const std::filesystem::path ASSETS;

// brinvale.ico on Windows, logo.png elsewhere; a new icon on every call.
QIcon app_icon();

// Process identity (Windows), application name and window icon.
void configure_branding(QApplication& app);

}  // namespace fathomly
