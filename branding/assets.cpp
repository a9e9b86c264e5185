#include "branding/assets.h"

#include <QApplication>
#include <QString>
#include <system_error>

#include "branding/branding.h"

#ifdef _WIN32
#include <shobjidl.h>
#include <windows.h>
#endif

namespace fathomly {
namespace {

std::filesystem::path executable_dir() {
  std::error_code ec;
#ifdef __linux__
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
#endif
  return std::filesystem::current_path(ec);
}

}  // namespace

std::filesystem::path assets_dir() {
  static const std::filesystem::path dir = [] {
    const auto exe = executable_dir();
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
      if (std::filesystem::is_directory(c, ec)) {
        auto resolved = std::filesystem::canonical(c, ec);
        if (!ec) return resolved;
      }
    }
    // Absent assets are not fatal: the icon, logo and check mark are simply missing.
    return std::filesystem::absolute(exe / "assets", ec);
  }();
  return dir;
}

const std::filesystem::path ASSETS = assets_dir();

QIcon app_icon() {
#ifdef _WIN32
  return QIcon(QString::fromStdWString((assets_dir() / "brinvale.ico").wstring()));
#else
  return QIcon(QString::fromStdString((assets_dir() / "logo.png").string()));
#endif
}

void configure_branding(QApplication& app) {
#ifdef _WIN32
  SetCurrentProcessExplicitAppUserModelID(L"Fathomly.Desktop");
#endif
  QCoreApplication::setApplicationName(QString::fromUtf8(APP_NAME));
  app.setWindowIcon(app_icon());
}

}  // namespace fathomly
