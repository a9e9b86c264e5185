#pragma once
// A real MainWindow on the offscreen platform, with its settings in a
// temporary INI file, plus helpers to wait on the event loop and to answer
// message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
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
#include "media/image.h"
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

// A small blue-cyan underwater scene: red is scarce but varies, so the
// profile has recovery capacity, and blue leads green, so there is no green cast.
inline Image8 blue_scene(int width = 96, int height = 64) {
  Image8 image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.at(y, x, 0) = static_cast<std::uint8_t>(10 + 50 * x / width);
      image.at(y, x, 1) = static_cast<std::uint8_t>(80 + 80 * y / height);
      image.at(y, x, 2) = static_cast<std::uint8_t>(140 + 60 * (x + y) / (width + height));
    }
  return image;
}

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

  // Scans `folder` as the user would after choosing it, and waits until the
  // scan and the first file's preview have ended.
  void load(const std::filesystem::path& folder) {
    window->path->setText(to_qstring(folder));
    window->scan();
    wait_idle();
  }

  TempDir dir;
  QSemaphore gate;  // jobs of the tests block here until the test releases them
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<MainWindow> window;
};

}  // namespace fathomly::testing
