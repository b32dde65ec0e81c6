/*
 * Window placement as pure rectangle arithmetic: MainWindowRect takes ShownRect's size, centres it
 * with CentredOn, then holds it inside the virtual screen's left and top edges.
 */
#include "WindowGeometry.h"

#include <algorithm>

namespace WindowGeometry {

QPoint CentredOn(const QRect& aVirtualScreen, const QSize& aSize) {
  return {aVirtualScreen.left() + aVirtualScreen.width() / 2 - aSize.width() / 2,
          aVirtualScreen.top() + aVirtualScreen.height() / 2 - aSize.height() / 2};
}

QRect ShownRect(const QRect& aVirtualScreen, const QSize& aMinimum) {
  return {aVirtualScreen.left() + Margin, aVirtualScreen.top() + Margin,
          std::max(aVirtualScreen.width() - 2 * Margin, aMinimum.width()),
          std::max(aVirtualScreen.height() - 2 * Margin, aMinimum.height())};
}

QRect MainWindowRect(const QRect& aVirtualScreen, const QSize& aMinimum) {
  const QSize size = ShownRect(aVirtualScreen, aMinimum).size();
  const QPoint centred = CentredOn(aVirtualScreen, size);
  // A minimum larger than the screen makes centring negative: a 700-wide screen at 0 and an 800
  // width give -50, clamped to 0.
  return {QPoint(std::max(centred.x(), aVirtualScreen.left()), std::max(centred.y(), aVirtualScreen.top())), size};
}

QPoint BottomRightIn(const QRect& aWorkArea, const QSize& aSize) {
  // QRect::right() is left + width - 1, hence the + 1: a 1920-wide area at 0 and a 400-wide popup
  // give x = 1520.
  return {aWorkArea.right() + 1 - aSize.width(), aWorkArea.bottom() + 1 - aSize.height()};
}

}  // namespace WindowGeometry
