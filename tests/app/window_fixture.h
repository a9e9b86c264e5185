#pragma once
// A real MainWindow on the offscreen platform, with its settings in a
// temporary INI file, plus helpers to wait on the event loop and to answer
// message boxes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSlider>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/batch_panel.h"
#include "app/file_list_panel.h"
#include "app/image_panel.h"
#include "app/main_window.h"
#include "app/preview_panel.h"
#include "app/qt_paths.h"
#include "app/style.h"
#include "app/widgets.h"
#include "base/image.h"
#include "tests/support/test_support.h"

// Processes events until `expr` holds (QTRY-style), failing the test after 30 s.
#define TRY_TRUE(expr) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, 30000)) << #expr

namespace fathomly::testing {

// Answers every message box that becomes the active modal widget with its
// default button (or accepts it, without one) and keeps its text.
class MessageBoxWatcher {
 public:
  MessageBoxWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        titles << box->windowTitle();
        if (QAbstractButton* button = box->defaultButton())
          button->click();
        else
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

// Answers every message box that becomes the active modal widget with its
// button labelled `button` (its default button when it has none so labelled)
// and keeps its text.
class MessageBoxAnswer {
 public:
  explicit MessageBoxAnswer(QString button) : button_(std::move(button)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      texts << box->text();
      for (QAbstractButton* candidate : box->buttons())
        if (candidate->text() == button_) {
          candidate->click();
          return;
        }
      if (QAbstractButton* fallback = box->defaultButton()) fallback->click();
    });
    timer_.start(5);
  }
  QStringList texts;

 private:
  QString button_;
  QTimer timer_;
};

// Answers the folder dialogs that become the active modal widget, one after
// another: accepts the next of `choices`, or rejects a dialog once none is
// left (or for an empty choice). Keeps where each dialog opened and its caption.
class FolderDialogAnswer {
 public:
  explicit FolderDialogAnswer(QStringList choices) : choices_(std::move(choices)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog == answered_) return;
      answered_ = dialog;
      opened_in = dialog->directory().absolutePath();
      caption = dialog->windowTitle();
      captions << caption;
      const QString choice = choices_.isEmpty() ? QString() : choices_.takeFirst();
      if (choice.isEmpty()) {
        dialog->reject();
      } else {
        dialog->setDirectory(choice);
        dialog->selectFile(choice);
        QMetaObject::invokeMethod(dialog, "accept");
      }
    });
    timer_.start(5);
  }
  explicit FolderDialogAnswer(const QString& choice) : FolderDialogAnswer(QStringList{choice}) {}
  QString opened_in;
  QString caption;
  QStringList captions;

 private:
  QStringList choices_;
  QPointer<QFileDialog> answered_;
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

  // Waits until the running job, if any, has finished and been released, and
  // the listed files' headers have been checked.
  void wait_idle() { TRY_TRUE(!window->busy() && !window->checking_headers()); }

  // The window's widget named `name` (see name_part); fails the test without one.
  template <class T>
  T* part(const char* name) const {
    T* widget = find_part<T>(window.get(), name);
    EXPECT_NE(widget, nullptr) << "no part named " << name;
    return widget;
  }

  FileListPanel* file_list() const { return window->findChild<FileListPanel*>(); }
  PreviewPanel* preview() const { return window->findChild<PreviewPanel*>(); }
  BatchPanel* batch() const { return window->findChild<BatchPanel*>(); }

  QWidget* workspace() const { return part<QWidget>("workspace"); }
  QGraphicsOpacityEffect* workspace_opacity() const {
    return qobject_cast<QGraphicsOpacityEffect*>(workspace()->graphicsEffect());
  }
  QGridLayout* workspace_layout() const { return qobject_cast<QGridLayout*>(workspace()->layout()); }
  QLabel* logo() const { return part<QLabel>("logo"); }
  QPushButton* browse_button() const { return part<QPushButton>("browse_button"); }
  QLineEdit* path() const { return part<QLineEdit>("path"); }
  QCheckBox* recursive() const { return part<QCheckBox>("recursive"); }
  QWidget* file_heading() const { return part<QWidget>("file_heading"); }
  QCheckBox* select_all() const { return part<QCheckBox>("select_all"); }
  QLabel* file_count() const { return part<QLabel>("file_count"); }
  QTableWidget* table() const { return part<QTableWidget>("table"); }
  QLabel* selection_detail() const { return part<QLabel>("selection_detail"); }
  QLabel* preview_title() const { return part<QLabel>("preview_title"); }
  QFrame* image_area() const { return part<QFrame>("image_area"); }
  ImagePanel* before() const { return part<ImagePanel>("before"); }
  ImagePanel* after() const { return part<ImagePanel>("after"); }
  QWidget* preview_controls() const { return part<QWidget>("preview_controls"); }
  QLabel* profile_text() const { return part<QLabel>("profile_text"); }
  QLabel* warning() const { return part<QLabel>("warning"); }
  QSlider* strength() const { return part<QSlider>("strength"); }
  QSlider* recovery() const { return part<QSlider>("recovery"); }
  QSlider* contrast() const { return part<QSlider>("contrast"); }
  QLabel* strength_title() const { return part<QLabel>("strength_title"); }
  QLabel* recovery_title() const { return part<QLabel>("recovery_title"); }
  QLabel* contrast_title() const { return part<QLabel>("contrast_title"); }
  QLabel* strength_label() const { return part<QLabel>("strength_label"); }
  QLabel* recovery_label() const { return part<QLabel>("recovery_label"); }
  QLabel* contrast_label() const { return part<QLabel>("contrast_label"); }
  QLabel* status() const { return part<QLabel>("status"); }
  QPushButton* open_button() const { return part<QPushButton>("open_button"); }
  QPushButton* cancel_button() const { return part<QPushButton>("cancel_button"); }
  QPushButton* convert_button() const { return part<QPushButton>("convert_button"); }
  QLabel* progress_detail() const { return part<QLabel>("progress_detail"); }
  QProgressBar* file_progress() const { return part<QProgressBar>("file_progress"); }
  QProgressBar* overall() const { return part<QProgressBar>("overall"); }

  // Where a key typed now goes: the focused control, or the window itself.
  QWidget* key_target() const {
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused : window.get();
  }

  // Scans `folder` as the user would after choosing it, and waits until the
  // scan and the first file's preview have ended.
  void load(const std::filesystem::path& folder) {
    path()->setText(to_qstring(folder));
    window->scan();
    wait_idle();
  }

  TempDir dir;
  QSemaphore gate;  // jobs of the tests block here until the test releases them
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<MainWindow> window;
};

}  // namespace fathomly::testing
