/*
 * Builds the small pieces the main window is assembled from: labels and dividers whose object
 * names the style sheet selects, section frames, part names that find_part reads back, a drawn
 * hourglass cursor, the first line of a text, a slider that takes the wheel only with focus, and a
 * check box whose clicks skip the partial state. The helpers keep no shared state.
 */
#include "app/widgets.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QWheelEvent>

namespace fathomly {

QLabel* label(const QString& text, const QString& name) {
  auto* widget = new QLabel(text);
  if (!name.isEmpty()) widget->setObjectName(name);
  if (name == QLatin1String("muted")) widget->setWordWrap(true);
  return widget;
}

std::pair<QFrame*, QVBoxLayout*> section() {
  auto* frame = new QFrame;
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  return {frame, layout};
}

QString shortcut_hint(const QKeySequence& keys) {
  return QStringLiteral("Shortcut: ") + keys.toString(QKeySequence::NativeText);
}

// Stored as a QByteArray, so find_part's toByteArray() comparison with a char string matches.
void name_part(QWidget* widget, const char* part) { widget->setProperty(PART_PROPERTY, QByteArray(part)); }

QFrame* divider() {
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("divider"));
  frame->setFixedHeight(1);
  return frame;
}

QCursor hourglass_cursor() {
  // 48 x 64 device pixels at ratio 2 are 24 x 32 logical units; the painter's coordinates below
  // are logical.
  QPixmap pixmap(48, 64);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  {
    // The painter is scoped so that painting ends before QCursor takes the pixmap.
    QPainter painter(&pixmap);
    const QColor ink(0x17, 0x2b, 0x2b);
    painter.setPen(ink);
    painter.setBrush(QColor(0xff, 0xfd, 0xf4));
    const QPolygon glass({{5, 5},
                          {19, 5},
                          {19, 9},
                          {14, 15},
                          {14, 17},
                          {19, 23},
                          {19, 27},
                          {5, 27},
                          {5, 23},
                          {10, 17},
                          {10, 15},
                          {5, 9}});
    painter.drawPolygon(glass);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xbf, 0x8c, 0x41));
    painter.drawPolygon(QPolygon({{7, 9}, {17, 9}, {12, 15}}));
    painter.drawPolygon(QPolygon({{7, 25}, {17, 25}, {12, 19}}));
    painter.drawRect(11, 15, 2, 5);

    painter.setBrush(ink);
    painter.drawRect(3, 3, 18, 3);
    painter.drawRect(3, 26, 18, 3);
  }
  return QCursor(pixmap, 12, 16);
}

namespace {

bool is_line_break(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
    case U'\v':
    case U'\f':
    case 0x1c:
    case 0x1d:
    case 0x1e:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

}  // namespace

QString first_line(const QString& text, int max_code_points) {
  QString line;
  int count = 0;
  // `count` counts code points, not UTF-16 units; for "a😀b" with max 2, 'a' counts 1, the
  // surrogate pair counts 2, and the result is "a😀" (3 units).
  for (qsizetype i = 0; i < text.size() && count < max_code_points; ++count) {
    char32_t c = text.at(i).unicode();
    qsizetype width = 1;
    // A lone surrogate is copied as one code point of width 1.
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      width = 2;
    }
    // Stopping at CR also covers CR LF.
    if (is_line_break(c)) break;
    line += text.mid(i, width);
    i += width;
  }
  return line;
}

FocusSlider::FocusSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) { setFocusPolicy(Qt::StrongFocus); }

void FocusSlider::wheelEvent(QWheelEvent* event) {
  // Ignored, the event goes on to the parents and the scroll area scrolls.
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QSlider::wheelEvent(event);
}

// A click from the partial state goes to Unchecked, never through PartiallyChecked.
void SelectAllCheckBox::nextCheckState() { setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked); }

}  // namespace fathomly
