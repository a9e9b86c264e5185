#pragma once
// A real MainWindow on the offscreen platform, with its settings in a
// temporary INI file, plus helpers to wait on the event loop and to answer
// message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSemaphore>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/main_window.h"
#include "app/qt_paths.h"
#include "app/style.h"
#include "tests/support/test_support.h"

// Processes events until `expr` holds (QTRY-style), failing the test after 30 s.
#define TRY_TRUE(expr) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, 30000)) << #expr

namespace fathomly::testing {

// Accepts every message box that becomes the active modal widget and keeps
// its text.
class MessageBoxWatcher {
 public:
  MessageBoxWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        titles << box->windowTitle();
        box->accept();
      }
    });
    timer_.start(5);
  }
  QStringList texts;
  QStringList titles;

 private:
  QTimer timer_;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QApplication::setStyle(QStringLiteral("Fusion"));
    qApp->setStyleSheet(STYLE);
  }

  void SetUp() override {
    settings = std::make_unique<QSettings>(to_qstring(dir / "settings.ini"), QSettings::IniFormat);
    window = std::make_unique<MainWindow>(settings.get());
  }

  void TearDown() override {
    // A job still waiting at the gate would keep the window's destructor waiting.
    gate.release(1000);
    window.reset();
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  }

  // Waits until the running job, if any, has finished and been released.
  void wait_idle() { TRY_TRUE(window->worker == nullptr); }

  TempDir dir;
  QSemaphore gate;  // jobs of the tests block here until the test releases them
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<MainWindow> window;
};

}  // namespace fathomly::testing
