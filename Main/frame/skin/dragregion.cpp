/*
 * Works out which border area of a frameless window a point lies in and what dragging that area
 * does to the window rectangle. drag_regions cuts the window into nine rectangles, drag_region
 * returns the index of the first one holding the point, and that index selects the cursor and the
 * edges resized_geometry moves. No state is kept between calls, so the caller must hold the
 * pressed rectangle and region during a drag.
 */
#include "frame/skin/dragregion.h"

namespace uto {

void drag_regions(const QSize& size, const QMargins& m, QRect r[9]) {
    const int w = size.width();
    const int h = size.height();
    const int t = m.top(), rt = m.right(), b = m.bottom(), l = m.left();
    // Inclusive bounds written as QRect(QPoint, QPoint).
    r[RegionTop] = QRect(QPoint(l, 0), QPoint(w - 1 - rt, t - 1));
    // In a 100x80 window with margins of 5, the top strip covers x 5 to 94 and y 0 to 4, and this
    // corner takes x 95 to 99. A zero margin gives areas of zero width or height, which contain no
    // point.
    r[RegionTopRight] = QRect(QPoint(w - rt, 0), QPoint(w - 1, t - 1));
    r[RegionRight] = QRect(QPoint(w - rt, t), QPoint(w - 1, h - 1 - b));
    r[RegionBottomRight] = QRect(QPoint(w - rt, h - b), QPoint(w - 1, h - 1));
    r[RegionBottom] = QRect(QPoint(l, h - b), QPoint(w - 1 - rt, h - 1));
    r[RegionBottomLeft] = QRect(QPoint(0, h - b), QPoint(l - 1, h - 1));
    r[RegionLeft] = QRect(QPoint(0, t), QPoint(l - 1, h - 1 - b));
    r[RegionTopLeft] = QRect(QPoint(0, 0), QPoint(l - 1, t - 1));
    r[RegionCentre] = QRect(QPoint(l, t), QPoint(w - 1 - rt, h - 1 - b));
}

int drag_region(const QPoint& pos, const QRect r[9]) {
    for (int i = 0; i < RegionNone; ++i) {
        if (r[i].contains(pos)) {
            return i;
        }
    }
    return RegionNone;
}

int drag_region(const QPoint& pos, const QSize& size, const QMargins& margins) {
    QRect r[9];
    drag_regions(size, margins, r);
    return drag_region(pos, r);
}

Qt::CursorShape region_cursor(int region) {
    switch (region) {
        case RegionTop:
        case RegionBottom:
            return Qt::SizeVerCursor;
        case RegionTopRight:
        case RegionBottomLeft:
            return Qt::SizeBDiagCursor;
        case RegionBottomRight:
        case RegionTopLeft:
            return Qt::SizeFDiagCursor;
        case RegionRight:
        case RegionLeft:
            return Qt::SizeHorCursor;
        default:
            return Qt::ArrowCursor;
    }
}

// The delta counts from the press, not from the last move. With x running from 100 to 299, moving
// the left edge by -10 gives 90 to 299: the width grows from 200 to 210 and the right edge stays.
// An edge dragged past its opposite gives a negative size, which within_limits rejects for a
// non-negative minimum.
QRect resized_geometry(const QRect& pressed, int region, const QPoint& d) {
    QRect r = pressed;
    const bool top = region == RegionTop || region == RegionTopRight || region == RegionTopLeft;
    const bool bottom = region == RegionBottom || region == RegionBottomRight || region == RegionBottomLeft;
    const bool left = region == RegionLeft || region == RegionTopLeft || region == RegionBottomLeft;
    const bool right = region == RegionRight || region == RegionTopRight || region == RegionBottomRight;
    if (top) {
        r.setTop(pressed.top() + d.y());
    }
    if (bottom) {
        r.setBottom(pressed.bottom() + d.y());
    }
    if (left) {
        r.setLeft(pressed.left() + d.x());
    }
    if (right) {
        r.setRight(pressed.right() + d.x());
    }
    return r;
}

bool within_limits(const QSize& s, const QSize& minimum, const QSize& maximum) {
    return s.width() >= minimum.width() && s.width() <= maximum.width() && s.height() >= minimum.height() &&
           s.height() <= maximum.height();
}

}  // namespace uto
