// Where the windows go. The main window, when it is shown: the virtual screen (the rectangle bounding
// every monitor) less 60 px on each side, never below the minimum size, then centred on the
// virtual screen but not beyond its left or top edge. Pure: no widgets, no screens.
#pragma once

#include <QRect>
#include <QSize>

namespace WindowGeometry {

constexpr int Margin = 60;
constexpr QSize MinimumSize(800, 600);

// Every showing: 60 px in from the left and top edges, the virtual screen less 120 px, held at aMinimum.
QRect ShownRect(const QRect& aVirtualScreen, const QSize& aMinimum = MinimumSize);
// The first showing: ShownRect's size, centred on the virtual screen but not past its left or top edge.
QRect MainWindowRect(const QRect& aVirtualScreen, const QSize& aMinimum = MinimumSize);

// The splash's place: aSize centred on the virtual screen, halves rounded down.
QPoint CentredOn(const QRect& aVirtualScreen, const QSize& aSize);

// The popup's place, where desktop notices sit: aSize in the bottom right corner of a screen's
// work area (its geometry less the panels).
QPoint BottomRightIn(const QRect& aWorkArea, const QSize& aSize);

}  // namespace WindowGeometry
