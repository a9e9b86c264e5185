/*
 * Draws two pictures through one shared view: a zoom in display pixels per image pixel, and a
 * centre, the image point at the middle of each pane. image_point and widget_point convert between
 * widget and image coordinates about pane(index).center(), so in side-by-side layout both panes
 * show the same region. Each picture is held as levels from make_levels, and draw picks the
 * smallest level that is still dense enough and scales only its visible part. fitted_ records
 * whether the view follows fit_zoom: resizes, new sizes and layout changes refit it until a zoom
 * or pan clears the flag.
 */
#include "app/compare_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

namespace fathomly {
namespace {

// How near the handle a press grabs it, in pixels either side.
constexpr double HANDLE_REACH = 8.0;
// Between the panes side by side.
constexpr double GAP = 4.0;

// A null image that original() and corrected() return by reference when no levels are held, so
// callers can test isNull.
const QImage NO_IMAGE;

// Half the size: each pixel the mean of a 2 x 2 block (an odd last row or
// column is left out). A plain box filter: several times faster than Qt's
// smooth scaling on a 24-megapixel picture, and as good for a halving.
QImage halve(const QImage& image) {
  // Formats other than RGB888 fall back to Qt's smooth scaling.
  if (image.format() != QImage::Format_RGB888)
    return image.scaled(image.width() / 2, image.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Integer halving drops an odd last row or column: a width of 4001 gives 2000.
  const int width = image.width() / 2, height = image.height() / 2;
  QImage out(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    const uchar* top = image.constScanLine(2 * y);
    const uchar* bottom = image.constScanLine(2 * y + 1);
    uchar* row = out.scanLine(y);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        // Each output pixel reads two source pixels of 3 bytes, so at is the first of the pair and
        // at + 3 its right neighbour. Adding 2 before the shift rounds to nearest: 10 + 11 + 11 +
        // 11 = 43, and 45 >> 2 = 11, where 43 / 4 = 10.75.
        const int at = 6 * x + c;
        row[3 * x + c] = static_cast<uchar>((top[at] + top[at + 3] + bottom[at] + bottom[at + 3] + 2) >> 2);
      }
  }
  return out;
}

}  // namespace

// Halving stops as soon as either side is 1,024 or less: 6000 × 4000 gives 3000 × 2000, then 1500
// × 1000, and stops there with three levels.
CompareView::Levels CompareView::make_levels(const QImage& image) {
  Levels levels{image};
  while (levels.back().width() > 1024 && levels.back().height() > 1024) levels.push_back(halve(levels.back()));
  return levels;
}

const QImage& CompareView::original() const { return original_.empty() ? NO_IMAGE : original_.front(); }
const QImage& CompareView::corrected() const { return corrected_.empty() ? NO_IMAGE : corrected_.front(); }

CompareView::CompareView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(320, 240);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

// The size is taken before the swap. The view refits when the picture size changes or while it is
// fitted; otherwise the zoom and centre carry over to the new pictures.
void CompareView::set_images(Levels original, Levels corrected) {
  const QSize before = this->original().size();
  original_ = std::move(original);
  corrected_ = std::move(corrected);
  if (this->original().size() != before || fitted_) fit();
  update();
}

// Does not refit; it relies on the corrected picture having the original's size.
void CompareView::set_corrected(Levels corrected) {
  corrected_ = std::move(corrected);
  update();
}

// Zoom, centre and fitted state are kept, so the next set_images sees a size change from a null
// image and refits.
void CompareView::clear() {
  original_.clear();
  corrected_.clear();
  update();
}

void CompareView::set_layout_mode(Layout layout) {
  if (layout == layout_) return;
  layout_ = layout;
  if (fitted_) fit();
  update();
  emit view_changed();
}

// Side by side, the width less GAP is halved: a width of 804 gives two 400-wide panes, the second
// starting at x 404.
QRectF CompareView::pane(int index) const {
  const QRectF all = rect();
  if (layout_ == Layout::Split) return all;
  const double width = (all.width() - GAP) / 2;
  return {index == 0 ? 0.0 : width + GAP, 0.0, width, all.height()};
}

// Fits pane 0, since side-by-side panes share one size. An image of 4000 × 3000 in a 400 × 600
// pane gives min(0.1, 0.2) = 0.1, clamped to the zoom limits. Without an image the zoom is 1.
double CompareView::fit_zoom() const {
  const QImage& image = original();
  if (image.isNull()) return 1.0;
  const QRectF area = pane(0);
  return std::clamp(std::min(area.width() / image.width(), area.height() / image.height()), MIN_ZOOM, MAX_ZOOM);
}

void CompareView::fit() {
  fitted_ = true;
  zoom_ = fit_zoom();
  // Centring on the middle of the picture shows all of it at the fitted zoom.
  centre_ = QPointF(original().width() / 2.0, original().height() / 2.0);
  update();
  emit view_changed();
}

void CompareView::set_zoom(double zoom) { set_zoom(zoom, pane(0).center()); }

// fixed is read with the old zoom before it changes. The new centre is solved with the clamped
// zoom_, so the anchor stays put even when the requested zoom was out of range.
void CompareView::set_zoom(double zoom, QPointF anchor) {
  if (original().isNull()) return;
  const int index = pane_at(anchor);
  const QPointF fixed = image_point(index, anchor);
  zoom_ = std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
  fitted_ = false;
  // The anchor shows `fixed` again: centre + (anchor - pane centre) / zoom = fixed.
  centre_ = fixed - (anchor - pane(index).center()) / zoom_;
  update();
  emit view_changed();
}

void CompareView::set_split(double fraction) {
  split_ = std::clamp(fraction, 0.0, 1.0);
  update();
  emit view_changed();
}

// With zoom 2, centre (500, 400) and pane centre (200, 150), widget point (220, 150) shows image
// point (510, 400).
QPointF CompareView::image_point(int index, QPointF point) const {
  return centre_ + (point - pane(index).center()) / zoom_;
}

QPointF CompareView::widget_point(int index, QPointF point) const {
  return pane(index).center() + (point - centre_) * zoom_;
}

// A split view has one pane. Side by side, the gap between the panes belongs to pane 0, since pane
// 1 starts only at its left edge.
int CompareView::pane_at(QPointF point) const {
  return layout_ == Layout::SideBySide && point.x() >= pane(1).left() ? 1 : 0;
}

double CompareView::split_x() const { return rect().width() * split_; }

void CompareView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (fitted_) fit();
}

// At zoom 0.3, level 1 is allowed because 0.3 × 2 ≤ 1, and level 2 is not because 0.3 × 4 > 1, so
// level 1 is drawn. scale comes from the real widths, because halving rounds down and a level can
// be a little less than exactly half.
void CompareView::draw(QPainter& painter, int index, const Levels& levels, const QRectF& clip) const {
  // The smallest level with at least one pixel per display pixel.
  std::size_t level = 0;
  while (level + 1 < levels.size() && zoom_ * (std::size_t{1} << (level + 1)) <= 1.0) ++level;
  const QImage& image = levels[level];
  const double scale = static_cast<double>(image.width()) / levels.front().width();
  // Only the visible part of the picture is scaled: its source rectangle is
  // the clip mapped back into the level, widened to whole pixels.
  const QRectF bounds(QPointF(0, 0), QSizeF(image.size()));
  const QRectF wanted(image_point(index, clip.topLeft()) * scale, image_point(index, clip.bottomRight()) * scale);
  QRectF source = wanted.intersected(bounds);
  if (source.isEmpty()) return;
  // The source rectangle is widened to whole pixels and the target is mapped back from it, so
  // partial edge pixels land in the right place; the clip rectangle then cuts off the overflow.
  source = QRectF(QPointF(std::floor(source.left()), std::floor(source.top())),
                  QPointF(std::ceil(source.right()), std::ceil(source.bottom())))
               .intersected(bounds);
  const QRectF target(widget_point(index, source.topLeft() / scale), widget_point(index, source.bottomRight() / scale));
  painter.save();
  painter.setClipRect(clip);
  painter.drawImage(target, image, source);
  painter.restore();
}

void CompareView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0x20, 0x2b, 0x2d));
  if (original_.empty()) return;
  // Smooth when the picture is reduced; sharp pixels from 100 % up.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
  // Until a corrected picture exists, both sides draw the original.
  const Levels& right = corrected_.empty() ? original_ : corrected_;
  if (layout_ == Layout::Split) {
    const QRectF all = rect();
    const double x = split_x();
    // Both halves use pane 0's mapping, so the handle divides one continuous picture: the original
    // to its left, the corrected version to its right.
    draw(painter, 0, original_, QRectF(all.left(), all.top(), x, all.height()));
    draw(painter, 0, right, QRectF(x, all.top(), all.width() - x, all.height()));
    painter.setPen(QPen(QColor(0xff, 0xff, 0xff, 220), 2));
    painter.drawLine(QPointF(x, all.top()), QPointF(x, all.bottom()));
    painter.setBrush(QColor(0xff, 0xff, 0xff, 220));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(x, all.center().y()), 7, 7);
  } else {
    draw(painter, 0, original_, pane(0));
    draw(painter, 1, right, pane(1));
  }
}

void CompareView::wheelEvent(QWheelEvent* event) {
  if (original_.empty()) return;
  // A wheel notch is 120 units of angle and zooms by 1.25, and a reverse notch divides by 1.25. A
  // purely horizontal scroll gives 0 steps and is left unaccepted.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  set_zoom(zoom_ * std::pow(1.25, steps), event->position());
  event->accept();
}

void CompareView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  last_ = event->position();
  // A press within 8 pixels of the split line grabs the handle; any other press pans.
  drag_ = layout_ == Layout::Split && std::abs(last_.x() - split_x()) <= HANDLE_REACH ? Drag::Handle : Drag::Pan;
  setCursor(drag_ == Drag::Handle ? Qt::SplitHCursor : Qt::ClosedHandCursor);
}

void CompareView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (drag_ == Drag::Handle) {
    // The fraction follows the cursor and set_split clamps it to 0..1; a zero width falls back to
    // the middle.
    set_split(width() > 0 ? at.x() / width() : 0.5);
  } else if (drag_ == Drag::Pan) {
    // Dividing by the zoom turns screen movement into image movement: a 100-pixel drag at zoom 2
    // moves the centre 50 image pixels the other way.
    centre_ -= (at - last_) / zoom_;
    fitted_ = false;
    update();
    emit view_changed();
  } else {
    // With no drag under way, the cursor only hints at what a press would do.
    const bool near = layout_ == Layout::Split && std::abs(at.x() - split_x()) <= HANDLE_REACH;
    setCursor(near ? Qt::SplitHCursor : Qt::OpenHandCursor);
  }
  last_ = at;
}

void CompareView::mouseReleaseEvent(QMouseEvent*) {
  drag_ = Drag::None;
  setCursor(Qt::OpenHandCursor);
}

}  // namespace fathomly
