/*
 * Entry point. It either runs the command-line self-test without making a QApplication, or builds
 * the styled main window, shows it and opens a folder named on the command line.
 */
#include "app/main.h"

#include <QApplication>
#include <cstring>

#include "app/main_window.h"
#include "app/open_folder.h"
#include "app/self_test_window.h"
#include "app/style.h"
#include "branding/assets.h"
#include "diagnostics/self_test.h"
#include "platform/memory.h"

namespace fathomly {

int main(int argc, char** argv) {
  platform::keep_freed_memory_for_reuse();
  // Tested on the raw argv: only exactly two arguments after the program name, the first being
  // --self-test, choose the self-test.
  if (argc == 3 && std::strcmp(argv[1], "--self-test") == 0) return run_self_test(argv[2], check_window_for_self_test);

  QApplication app(argc, argv);
  configure_branding(app);
  QApplication::setStyle(QStringLiteral("Fusion"));
  app.setStyleSheet(STYLE);
  MainWindow window;
  window.show();
  // Qt has taken its own options out of the arguments by now.
  if (const auto folder = folder_to_open(QCoreApplication::arguments())) window.open_folder(*folder);
  return QApplication::exec();
}

}  // namespace fathomly
