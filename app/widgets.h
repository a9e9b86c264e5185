#pragma once
// Small building blocks of the main window.
#include <QCheckBox>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <utility>

namespace fathomly {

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

// The "All files" box: a click moves it between checked and unchecked only;
// the partial state is the window's to set.
class SelectAllCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override;
};

}  // namespace fathomly
