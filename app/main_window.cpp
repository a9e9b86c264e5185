#include "app/main_window.h"

#include "branding/branding.h"

namespace fathomly {

MainWindow::MainWindow(QSettings*, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(APP_NAME));
  resize(1240, 680);
}

}  // namespace fathomly
