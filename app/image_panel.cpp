/*
 * Holds one preview as a QPixmap and paints it inside an 8-pixel margin over a dark fill, keeping
 * its aspect and centring it, or paints the placeholder text when there is no image. set_array
 * turns an RGB buffer into the pixmap, clear_image drops it, and image_rect gives the rectangle
 * the pixmap is drawn into.
 */
#include "app/image_panel.h"

#include <QImage>
#include <QPainter>
#include <stdexcept>

namespace fathomly {

ImagePanel::ImagePanel(const QString& text, QWidget* parent) : QWidget(parent), placeholder(text) {
  setMinimumSize(120, 160);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize ImagePanel::sizeHint() const { return {380, 190}; }

void ImagePanel::set_array(const Image8& array) {
  // Rejects anything but three channels whose byte count is exactly pixel_count() times three; a
  // 4×2 image, for example, needs 24 bytes.
  if (array.channels != 3 || array.data.size() != array.pixel_count() * 3)
    throw std::invalid_argument("The preview image must be 8-bit RGB.");
  // The QImage only wraps the caller's buffer with its row stride. copy() detaches it before the
  // pixmap is made, so the panel never keeps pointing into array.data.
  const QImage view(array.data.data(), array.width, array.height, static_cast<qsizetype>(array.row_size()),
                    QImage::Format_RGB888);
  original = QPixmap::fromImage(view.copy());
  update();
}

void ImagePanel::clear_image() {
  original.reset();
  placeholder = QStringLiteral("Select a file to preview");
  update();
}

QRect ImagePanel::image_rect() const {
  if (!original || original->isNull()) return {};
  const QRect area = rect().adjusted(8, 8, -8, -8);
  // Example: a 400×300 pixmap in a 380×190 panel goes into a 364×174 area and is scaled to
  // 232×174.
  QRect target(QPoint(), original->size().scaled(area.size(), Qt::KeepAspectRatio));
  target.moveCenter(area.center());
  return target;
}

void ImagePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x20, 0x2b, 0x2d));
  painter.drawRect(rect());
  const QRect area = rect().adjusted(8, 8, -8, -8);
  if (original && !original->isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(image_rect(), *original);
  } else {
    painter.setPen(QColor(0xaa, 0xb7, 0xb2));
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, placeholder);
  }
}

}  // namespace fathomly
