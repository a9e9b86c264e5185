#pragma once
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

#include "base/image.h"

namespace fathomly {

// One of the two preview images ("Original", "Corrected"), scaled to fit
// inside an 8-pixel margin on a dark ground, or a centred placeholder text.
class ImagePanel : public QWidget {
  Q_OBJECT

 public:
  explicit ImagePanel(const QString& text, QWidget* parent = nullptr);

  QString placeholder;
  std::optional<QPixmap> original;

  QSize sizeHint() const override;

  // Shows an 8-bit RGB image; the panel keeps its own copy of the samples.
  void set_array(const Image8& array);
  // Drops the image and shows "Select a file to preview".
  void clear_image();

  // Where the image is drawn at the panel's current size (empty without one).
  QRect image_rect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace fathomly
