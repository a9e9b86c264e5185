#pragma once
// Small building blocks of the main window.
#include <QCheckBox>
#include <QCursor>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QSlider>
#include <QString>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>
#include <utility>

namespace fathomly {

inline constexpr char PART_PROPERTY[] = "fathomly_part";

// A label showing `text`; a non-empty `name` becomes its object name, and
// "muted" labels wrap their words.
QLabel* label(const QString& text, const QString& name = QString());

// A frame with a vertical layout installed on it: margins 0, spacing 12.
std::pair<QFrame*, QVBoxLayout*> section();

// A 1-pixel horizontal rule, painted by the style sheet ("divider").
QFrame* divider();

// The hand-drawn hourglass shown while a preview computes (24 x 32 logical
// units at device pixel ratio 2, hot spot in the middle of the glass).
QCursor hourglass_cursor();

// The text before the first line break (LF, CR, CR LF, VT, FF, FS, GS, RS,
// NEL, U+2028, U+2029), cut to at most `max_code_points` Unicode code points.
QString first_line(const QString& text, int max_code_points);

// "Shortcut: Ctrl+O", with the key written as the system writes it.
QString shortcut_hint(const QKeySequence& keys);

// Names `widget` as a part of the window for the installation check and the
// tests, which find it with find_part. Object names stay what the style sheet
// selects ("muted", "primary", ...), which several widgets share and many
// have none of, so the part's name is a property of its own.
void name_part(QWidget* widget, const char* part);

// The descendant of `root` of type T named `part` by name_part, or nullptr.
template <class T>
T* find_part(const QObject* root, const char* part) {
  for (T* widget : root->findChildren<T*>())
    if (widget->property(PART_PROPERTY).toByteArray() == part) return widget;
  return nullptr;
}

// A horizontal slider that the mouse wheel moves only while it has keyboard
// focus; over a slider without focus the wheel scrolls the page, so scrolling
// past a slider never changes a setting. A click or Tab gives it focus, the
// wheel never does.
class FocusSlider : public QSlider {
 public:
  explicit FocusSlider(QWidget* parent = nullptr);

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

// The "All files" box: a click moves it between checked and unchecked only;
// the partial state is the window's to set.
class SelectAllCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override;
};

}  // namespace fathomly
