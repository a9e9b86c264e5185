/*
 * Runs the window's part of the installation self-test on the calling thread: it starts a
 * QApplication with the product's branding, fonts and style sheet, then builds a MainWindow over a
 * settings file in the work folder. It checks the controls before a folder is opened and again
 * after the samples in `work` load. Widgets are found through find_part by the part names the
 * window gives them, so a missing part fails with its name instead of a null pointer. Each
 * numbered check throws std::runtime_error with its own message, so the first failure ends the
 * run.
 */
#include "app/self_test_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTableWidget>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/file_list_panel.h"
#include "app/main_window.h"
#include "app/style.h"
#include "app/widgets.h"
#include "branding/assets.h"
#include "branding/branding.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// A failed check: the message names it.
void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// Keeps the event loop turning while a window job runs; fails after 20 s.
void wait_for_jobs(MainWindow& window, const std::string& failure) {
  // The limit is measured on the steady clock, so a change of the system time cannot shorten or
  // stretch the 20 s.
  const auto start = std::chrono::steady_clock::now();
  while (window.busy()) {
    // No exec() loop runs here, so without processEvents nothing queued for the GUI thread, such
    // as a finished job's signals, would be handled while this loop spins.
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) throw std::runtime_error(failure);
  }
}

// The window's widget named `name` by name_part; its absence fails the check.
template <class T>
T* part(const MainWindow& window, const char* name) {
  // find_part returns the first descendant of type T with that part name.
  T* widget = find_part<T>(&window, name);
  if (!widget) throw std::runtime_error(std::string("The window has no part named ") + name + ".");
  return widget;
}

QString qstr(const fs::path& p) { return QString::fromStdString(platform::to_utf8(p)); }

}  // namespace

void check_window_for_self_test(const fs::path& root, const fs::path& work) {
  // An existing value is kept, so a caller's chosen platform wins; offscreen lets the check run
  // without a display.
  if (!platform::environment("QT_QPA_PLATFORM")) platform::set_environment("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps a reference to argc for its whole life, so it is a local that lives as long
  // as `app`, not a temporary.
  int argc = 0;
  QApplication app(argc, nullptr);
  configure_branding(app);
  if (const auto fonts = platform::windows_fonts_folder()) {  // Windows only
    // Segoe UI is the style sheet's first font family; loading it makes the saved screenshots use
    // that face.
    QFontDatabase::addApplicationFont(qstr(*fonts / "segoeui.ttf"));
    QFontDatabase::addApplicationFont(qstr(*fonts / "segoeuib.ttf"));
  }
  QApplication::setStyle(QStringLiteral("Fusion"));
  app.setStyleSheet(STYLE);
  // An INI file of its own in `work`, so the check neither reads nor changes the user's saved
  // settings.
  QSettings settings(qstr(work / "settings.ini"), QSettings::IniFormat);
  MainWindow window(&settings);

  // The window's widgets, by the part names it gives them.
  auto* contrast = part<QSlider>(window, "contrast");
  auto* contrast_label = part<QLabel>(window, "contrast_label");
  auto* recovery = part<QSlider>(window, "recovery");
  auto* recovery_label = part<QLabel>(window, "recovery_label");
  auto* path = part<QLineEdit>(window, "path");
  auto* table = part<QTableWidget>(window, "table");
  auto* image_area = part<QFrame>(window, "image_area");
  auto* file_count = part<QLabel>(window, "file_count");
  // The file list is found by type, not by part name.
  auto* file_list = window.findChild<FileListPanel*>();
  if (!file_list) throw std::runtime_error("The window has no file list.");

  require(contrast->value() == 0 && contrast_label->text() == "0",
          "Window check 1: the Contrast slider does not start at 0.");
  const QString name = QString::fromUtf8(APP_NAME);
  require(window.windowTitle() == name && QCoreApplication::applicationName() == name,
          "Window check 2: the window title, the application name and the product name differ.");
  require(!QApplication::windowIcon().isNull(), "Window check 3: the application icon is missing.");
  require(!window.windowIcon().isNull(), "Window check 4: the window icon is missing.");
  require(!part<QLabel>(window, "logo")->pixmap().isNull(), "Window check 5: the header logo is missing.");
  // 13 x 13 is the indicator size in the style sheet, so this is the size at which the check mark
  // must draw.
  require(!QIcon(qstr(ASSETS / "check.svg")).pixmap(13, 13).isNull(),
          "Window check 6: the check mark asset cannot be drawn.");

  // Showing the window and handling the pending events lets its first layout and state updates run
  // before the enabled states are read.
  window.show();
  QApplication::processEvents();
  require(part<QPushButton>(window, "browse_button")->isEnabled(),
          "Window check 8: \"Open folder\xe2\x80\xa6\" is not enabled.");
  require(!path->isEnabled() && !part<QCheckBox>(window, "recursive")->isEnabled() && !table->isEnabled() &&
              !part<QSlider>(window, "strength")->isEnabled() && !recovery->isEnabled() && !contrast->isEnabled() &&
              !part<QPushButton>(window, "convert_button")->isEnabled(),
          "Window check 9: a control is enabled before a folder is loaded.");
  require(window.grab().save(qstr(root / "startup.png")), "Window check 10: startup.png could not be saved.");

  // Contrast is moved before the folder is scanned; check 17 later shows that the value and its
  // "+35" label survive the load.
  contrast->setValue(35);
  path->setText(qstr(work));
  window.scan();
  wait_for_jobs(window, "Preview did not finish");
  QApplication::processEvents();

  require(recovery->value() == 0 && recovery_label->text() == "Off",
          "Window check 14: the Color recovery slider does not read \"Off\".");
  // A slider change asks for a new preview of the shown file, so this waits for a second job.
  recovery->setValue(70);
  wait_for_jobs(window, "Recovery preview did not finish");

  require(file_list->checked_rows() == std::vector<int>{0, 1, 2},
          "Window check 16: the checked rows are not exactly rows 0, 1 and 2.");
  require(contrast_label->text() == "+35", "Window check 17: the Contrast label does not read \"+35\".");
  // Unchecking the item as a click would; checked_rows must follow the table.
  table->item(0, 0)->setCheckState(Qt::Unchecked);
  require(file_list->checked_rows() == std::vector<int>{1, 2},
          "Window check 18: after unchecking row 0 the checked rows are not exactly rows 1 and 2.");
  require(QApplication::overrideCursor() == nullptr, "Window check 19: the preview cursor was not removed.");
  require(image_area->height() <= 300, "Window check 20: the image area is taller than 300 pixels.");
  require(file_count->text() == "3 files", "Window check 21: the file count does not read \"3 files\".");
  require(table->isColumnHidden(2), "Window check 22: the Status column is shown.");
  require(table->horizontalHeader()->sectionResizeMode(0) == QHeaderView::Interactive,
          "Window check 23: the File column cannot be resized by hand.");
  // Both bottoms are mapped into window coordinates (top position plus height) so they compare
  // across different parents; 1 pixel allows for rounding in the layout.
  const int table_bottom = table->mapTo(&window, QPoint(0, table->height())).y();
  const int image_bottom = image_area->mapTo(&window, QPoint(0, image_area->height())).y();
  require(std::abs(table_bottom - image_bottom) <= 1,
          "Window check 24: the bottom edges of the file table and the preview differ by more than 1 pixel.");
  // startup.png goes to `root`, app.png to `work`.
  require(window.grab().save(qstr(work / "app.png")), "Window check 25: app.png could not be saved.");
  window.close();
}

}  // namespace fathomly
