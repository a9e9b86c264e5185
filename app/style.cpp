/*
 * Builds the application's Qt style sheet as one string: the look of labels chosen by object name,
 * buttons, the file table and its header, progress bars, sliders, scroll bars and check boxes. The
 * sheet has a single placeholder, filled with the path of the image drawn in a checked table
 * indicator. STYLE holds the sheet built from the check mark in the assets folder; the caller
 * applies it with setStyleSheet.
 */
#include "app/style.h"

#include <QDir>

#include "branding/assets.h"
#include "platform/utf8_path.h"

namespace fathomly {

// arg replaces the single %1 of the indicator rule; for example a path "D:/app/assets/check.svg"
// gives image: url("D:/app/assets/check.svg").
QString build_style(const QString& check_svg_path) {
  // Backslashes become forward slashes, so a Windows path such as D:\app\check.svg reaches the
  // quoted url() as D:/app/check.svg and is not read with escape sequences.
  const QString check = QDir::fromNativeSeparators(check_svg_path);
  // Rules with #name match object names that widgets get from label() or setObjectName, so
  // renaming one side alone drops the look. The disabled rule also lists
  // QPushButton#primary:disabled because an id selector outweighs a pseudo-state: without it, a
  // disabled primary button would keep its green background. The general QWidget font rule sets
  // 13px, and more specific rules override the size.
  return QStringLiteral(
             "QMainWindow, QWidget#root { background: #f6f5f1; }\n"
             "QWidget { font-family: 'Segoe UI', 'Helvetica Neue', sans-serif; font-size: 13px; color: #293938; }\n"
             "QLabel#title { font-size: 23px; font-weight: 600; color: #183f40; }\n"
             "QLabel#subtitle, QLabel#muted { color: #74807a; font-size: 12px; }\n"
             "QLabel#section { font-size: 14px; font-weight: 600; }\n"
             "QLabel#canvasLabel { color: #aab7b2; font-size: 11px; }\n"
             "QFrame#canvas { background: #202b2d; border-radius: 4px; }\n"
             "QFrame#divider { background: #dedfd7; border: none; max-height: 1px; }\n"
             "QLineEdit { background: transparent; color: #74807a; border: none; padding: 8px 0; }\n"
             "QPushButton { background: transparent; color: #294847; border: 1px solid #cdd3ca; "
             "border-radius: 5px; padding: 9px 17px; font-weight: 600; }\n"
             "QPushButton:hover { background: #e8ece4; border-color: #9cafa5; }\n"
             "QPushButton:focus { border-color: #457c72; }\n"
             "QPushButton#primary { background: #235d55; color: #ffffff; border-color: #235d55; }\n"
             "QPushButton#primary:hover { background: #194a44; }\n"
             "QPushButton:disabled, QPushButton#primary:disabled { background: #e7e9e2; color: #9ca79d; "
             "border-color: #e7e9e2; }\n"
             "QPushButton#textAction { border: none; color: #396f63; padding: 9px 6px; }\n"
             "QPushButton#textAction:hover { color: #193f39; text-decoration: underline; }\n"
             "QTableWidget { border: none; background: transparent; color: #344941; "
             "selection-background-color: #e0e8df; selection-color: #1b4b40; }\n"
             "QTableWidget::item { padding: 5px; border: none; }\n"
             "QTableWidget::indicator { width: 13px; height: 13px; background: #f6f5f1; "
             "border: 1px solid #9aaa9c; border-radius: 2px; }\n"
             "QTableWidget::indicator:checked { background: #235d55; border-color: #235d55; "
             "image: url(\"%1\"); }\n"
             "QHeaderView { background: #f6f5f1; }\n"
             "QHeaderView::section { background: #f6f5f1; border: none; padding: 8px 5px; color: #7c877c; "
             "font-size: 11px; }\n"
             "QProgressBar { border: none; background: #e1e5dd; border-radius: 2px; }\n"
             "QProgressBar::chunk { background: #56897a; border-radius: 2px; }\n"
             "QSlider::groove:horizontal { height: 3px; background: #d6ddd3; border-radius: 1px; }\n"
             "QSlider::sub-page:horizontal { background: #4e7c6e; }\n"
             "QSlider::handle:horizontal { background: #235d55; width: 14px; height: 14px; margin: -6px 0; "
             "border-radius: 7px; }\n"
             "QScrollArea { border: none; background: #f6f5f1; }\n"
             "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }\n"
             "QScrollBar::handle:vertical { background: #c8cfc4; min-height: 30px; border-radius: 4px; }\n"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }\n"
             "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }\n"
             "QScrollBar::handle:horizontal { background: #c8cfc4; min-width: 30px; border-radius: 4px; }\n"
             "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }\n"
             "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }\n"
             "QCheckBox { color: #69786c; font-size: 12px; spacing: 7px; }\n"
             "QCheckBox:disabled, QLineEdit:disabled { color: #a5ada5; }\n"
             // Keyboard focus turns the handle into a ring of the same size
             // (8 + 2 x 3 pixels), so the focused slider shows which one the
             // arrow keys and the wheel move.
             "QSlider::handle:horizontal:focus { background: #f6f5f1; border: 3px solid #235d55; width: 8px; "
             "height: 8px; }\n")
      .arg(check);
}

// The path goes through UTF-8, so a folder name with non-ASCII characters reaches the QString
// intact.
const QString STYLE = build_style(QString::fromStdString(platform::to_utf8(assets_dir() / "check.svg")));

}  // namespace fathomly
