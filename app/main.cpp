#include "app/main.h"

#include <QApplication>
#include <cstring>

#include "app/main_window.h"
#include "app/style.h"
#include "branding/assets.h"
#include "diagnostics/self_test.h"

namespace fathomly {

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--self-test") == 0) return run_self_test(argv[2]);

  QApplication app(argc, argv);
  configure_branding(app);
  QApplication::setStyle(QStringLiteral("Fusion"));
  app.setStyleSheet(STYLE);
  MainWindow window;
  window.show();
  return QApplication::exec();
}

}  // namespace fathomly
