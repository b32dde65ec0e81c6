// A splash picture with transparent corners, for the tests of the splash's shape.
#pragma once

#include <QImage>
#include <QPainter>

namespace TestSupport {

// A 400 × 300 picture, opaque blue with its four corners fully transparent.
inline QImage CorneredPicture() {
  QImage picture(400, 300, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 120, 220));
  painter.drawRoundedRect(QRectF(0, 0, 400, 300), 40, 40);
  return picture;
}

}  // namespace TestSupport
