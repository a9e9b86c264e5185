#include "branding/assets.h"

#include <QApplication>
#include <QString>
#include <system_error>

#include "branding/branding.h"
#include "platform/desktop.h"
#include "platform/links.h"
#include "platform/program_path.h"
#include "platform/system.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace {

// The folder of the installed resources: the program's own folder, or inside a
// macOS bundle its Contents/Resources; the working folder when the system
// cannot tell where the program is.
std::filesystem::path resources_dir() {
  const std::filesystem::path resources = platform::resources_folder();
  if (!resources.empty()) return resources;
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

}  // namespace

std::filesystem::path assets_dir() {
  static const std::filesystem::path dir = [] {
    const auto exe = resources_dir();
    // Installed layouts first, then the source tree the build came from.
    const std::filesystem::path candidates[] = {
        exe / "assets",
        exe.parent_path() / "share" / "fathomly" / "assets",
#ifdef FATHOMLY_SOURCE_ASSETS
        std::filesystem::path(FATHOMLY_SOURCE_ASSETS),
#endif
    };
    std::error_code ec;
    for (const auto& c : candidates) {
      if (std::filesystem::is_directory(c, ec)) return platform::resolve_links(c);
    }
    // Absent assets are not fatal: the icon, logo and check mark are simply missing.
    return std::filesystem::absolute(exe / "assets", ec);
  }();
  return dir;
}

const std::filesystem::path ASSETS = assets_dir();

QIcon app_icon() {
  const char* file = platform::IS_WINDOWS ? "brinvale.ico" : "logo.png";
  return QIcon(QString::fromStdString(platform::to_utf8(assets_dir() / file)));
}

void configure_branding(QApplication& app) {
  platform::set_app_user_model_id(WINDOWS_APP_ID);
  QCoreApplication::setApplicationName(QString::fromUtf8(APP_NAME));
  app.setWindowIcon(app_icon());
}

}  // namespace fathomly
