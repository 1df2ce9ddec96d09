#pragma once
// Geometry rules of the frameless windows, kept free of widgets so they can be
// checked directly: which border area a point is in, which cursor it shows, and
// how a press-and-drag on that area changes the window rectangle.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

namespace uto {

// Areas of a framed window, in the order they are tested.
enum DragRegion {
    RegionTop = 0,
    RegionTopRight,
    RegionRight,
    RegionBottomRight,
    RegionBottom,
    RegionBottomLeft,
    RegionLeft,
    RegionTopLeft,
    RegionCentre,
    RegionNone
};

// The nine area rectangles (widget-local) of a window of `size` with border `margins`.
void drag_regions(const QSize& size, const QMargins& margins, QRect regions[9]);
// First area containing `pos`, else RegionNone.
int drag_region(const QPoint& pos, const QRect regions[9]);
int drag_region(const QPoint& pos, const QSize& size, const QMargins& margins);
Qt::CursorShape region_cursor(int region);
// The rectangle after dragging area `region` by `delta` from `pressed`; only the
// edges that belong to the area move. Centre and none return `pressed` unchanged.
QRect resized_geometry(const QRect& pressed, int region, const QPoint& delta);
// A resize is taken whole or not at all: no clamping to the limits.
bool within_limits(const QSize& size, const QSize& minimum, const QSize& maximum);

}  // namespace uto
