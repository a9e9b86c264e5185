#pragma once
#include <QMainWindow>
#include <QSettings>

namespace fathomly {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QSettings* settings = nullptr, QWidget* parent = nullptr);
};

}  // namespace fathomly
