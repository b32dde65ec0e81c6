#include "WindowGeometry.h"

#include <algorithm>

namespace WindowGeometry {

QPoint CentredOn(const QRect& aVirtualScreen, const QSize& aSize) {
  return {aVirtualScreen.left() + aVirtualScreen.width() / 2 - aSize.width() / 2,
          aVirtualScreen.top() + aVirtualScreen.height() / 2 - aSize.height() / 2};
}

QRect MainWindowRect(const QRect& aVirtualScreen, const QSize& aMinimum) {
  // The size the window asks for when shown, held at its minimum.
  const QSize size(std::max(aVirtualScreen.width() - 2 * Margin, aMinimum.width()),
                   std::max(aVirtualScreen.height() - 2 * Margin, aMinimum.height()));
  // Then the first showing centres it with that size, never past the left or top edge.
  const QPoint centred = CentredOn(aVirtualScreen, size);
  return {QPoint(std::max(centred.x(), aVirtualScreen.left()), std::max(centred.y(), aVirtualScreen.top())), size};
}

}  // namespace WindowGeometry
