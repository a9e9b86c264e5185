#pragma once
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <vector>

namespace fathomly {

// The original and the corrected picture of one file at full resolution,
// drawn with one zoom and one centre, so that the two always show the same
// part of the picture: either split by a handle the user drags (original to
// its left, corrected to its right), or side by side in two equal panes.
// The wheel zooms about the cursor, a drag pans, and the view starts fitted.
class CompareView : public QWidget {
  Q_OBJECT
 public:
  enum class Layout { Split, SideBySide };

  explicit CompareView(QWidget* parent = nullptr);

  // A picture at full size followed by its reductions, each half the size of
  // the one before (make_levels); a reduced view draws from the smallest
  // level that still has a pixel for every display pixel.
  using Levels = std::vector<QImage>;
  // `image` and its halvings while both sides exceed 1,024 pixels; safe on any thread.
  static Levels make_levels(const QImage& image);

  // Both pictures share one size; `corrected` may be empty (not made yet),
  // and then the original stands alone. A new size refits the view.
  void set_images(Levels original, Levels corrected);
  void set_corrected(Levels corrected);
  void clear();
  const QImage& original() const;
  const QImage& corrected() const;

  Layout layout_mode() const { return layout_; }
  void set_layout_mode(Layout layout);

  // Display pixels per image pixel (1 = 100 %).
  double zoom() const { return zoom_; }
  bool fitted() const { return fitted_; }
  // Fits the whole picture in each pane, and keeps it fitted across resizes.
  void fit();
  // Sets the zoom, keeping the image point under `anchor` (widget
  // coordinates) where it is; the centre of the first pane by default.
  void set_zoom(double zoom);
  void set_zoom(double zoom, QPointF anchor);
  // The image point shown at the centre of every pane.
  QPointF centre() const { return centre_; }

  // Where the split handle stands, as a fraction of the width (Split only).
  double split() const { return split_; }
  void set_split(double fraction);

  // The panes: the whole view when split, its two halves side by side.
  QRectF pane(int index) const;
  int pane_count() const { return layout_ == Layout::Split ? 1 : 2; }
  // The image point drawn at `point` of pane `index`.
  QPointF image_point(int index, QPointF point) const;
  // The widget point where pane `index` draws image point `point`.
  QPointF widget_point(int index, QPointF point) const;

  static constexpr double MIN_ZOOM = 1.0 / 64;
  static constexpr double MAX_ZOOM = 16.0;

 signals:
  // The zoom, the centre or the split changed.
  void view_changed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double fit_zoom() const;
  int pane_at(QPointF point) const;
  double split_x() const;
  // Draws the part of `image` that falls inside `clip` of pane `index`.
  void draw(QPainter& painter, int index, const Levels& levels, const QRectF& clip) const;

  Levels original_;
  Levels corrected_;
  Layout layout_ = Layout::Split;
  double zoom_ = 1.0;
  bool fitted_ = true;
  QPointF centre_;
  double split_ = 0.5;
  enum class Drag { None, Pan, Handle } drag_ = Drag::None;
  QPointF last_;
};

}  // namespace fathomly
