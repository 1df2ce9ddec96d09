/*
 * Moves and resizes a widget by filtering its events. A left press records the region, the cursor
 * position and the geometry; later moves are measured from that record until the release clears
 * it. Mouse moves drag the window when the press was in the centre, while hover moves set the
 * cursor shape and do the border resizing. The regions depend on the widget's size and the
 * margins, so they are rebuilt whenever either changes.
 */
#include "panedrag.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

namespace pane {

namespace {
// The values index regions, and None, 9, is one past its end. Centre and None stay last because
// hover treats anything from Centre up as not a border.
enum { Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left, TopLeft, Centre, None };

Qt::CursorShape cursor_of(int region) {
    switch (region) {
        case Top:
        case Bottom:
            return Qt::SizeVerCursor;
        case TopRight:
        case BottomLeft:
            return Qt::SizeBDiagCursor;
        case BottomRight:
        case TopLeft:
            return Qt::SizeFDiagCursor;
        case Right:
        case Left:
            return Qt::SizeHorCursor;
        default:
            return Qt::ArrowCursor;
    }
}
}  // namespace

DragProxy::DragProxy(QWidget* target) : QObject(target), target(target) {
    target->installEventFilter(this);
    // Without this attribute Qt sends no HoverMove events, and both the cursor shapes and border
    // resizing depend on them.
    target->setAttribute(Qt::WA_Hover);
    update_regions();
    current_geometry = target->geometry();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        work_area = screen->availableGeometry();
    }
}

void DragProxy::set_margins(int t, int r, int b, int l) {
    top = t, right = r, bottom = b, left = l;
    update_regions();
}

void DragProxy::update_regions() {
    const int w = target->width(), h = target->height();
    const int t = top, r = right, b = bottom, l = left;
    // A QRect built from two points includes both corners, hence the -1 terms. With a width of 100
    // and margins of 6, Right covers x 94 to 99 and Top covers x 6 to 93, so neighbours meet
    // without overlapping.
    regions[Top] = QRect(QPoint(l, 0), QPoint(w - 1 - r, t - 1));
    regions[TopRight] = QRect(QPoint(w - r, 0), QPoint(w - 1, t - 1));
    regions[Right] = QRect(QPoint(w - r, t), QPoint(w - 1, h - 1 - b));
    regions[BottomRight] = QRect(QPoint(w - r, h - b), QPoint(w - 1, h - 1));
    regions[Bottom] = QRect(QPoint(l, h - b), QPoint(w - 1 - r, h - 1));
    regions[BottomLeft] = QRect(QPoint(0, h - b), QPoint(l - 1, h - 1));
    regions[Left] = QRect(QPoint(0, t), QPoint(l - 1, h - 1 - b));
    regions[TopLeft] = QRect(QPoint(0, 0), QPoint(l - 1, t - 1));
    regions[Centre] = QRect(QPoint(l, t), QPoint(w - 1 - r, h - 1 - b));
}

int DragProxy::region_at(const QPoint& local) const {
    for (int i = 0; i < None; ++i) {
        if (regions[i].contains(local)) {
            return i;
        }
    }
    return None;
}

bool DragProxy::eventFilter(QObject* watched, QEvent* event) {
    if (watched != target) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                pressed = true;
                press_region = region_at(e->pos());
                press_global = e->globalPos();
                press_geometry = target->geometry();
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            pressed = false;
            press_region = None;
            target->setCursor(Qt::ArrowCursor);
            break;
        case QEvent::MouseMove:
            // Not tied to enabled, so the window can still be moved when border resizing is off.
            if (press_region == Centre) {
                const QPoint g = static_cast<QMouseEvent*>(event)->globalPos();
                if (g.y() < work_area.bottom()) {
                    target->move(press_geometry.topLeft() + (g - press_global));
                } else {
                    // At or below the last row of the work area the window stays put and the
                    // cursor is set back to that row, which keeps the window from being dragged
                    // down out of reach.
                    QCursor::setPos(g.x(), work_area.bottom());
                }
            }
            break;
        case QEvent::HoverMove:
            if (enabled) {
                const QPoint local = static_cast<QHoverEvent*>(event)->pos();
                hover(local, target->mapToGlobal(local));
            }
            break;
        case QEvent::Leave:
            target->setCursor(Qt::ArrowCursor);
            break;
        case QEvent::Resize:
            update_regions();
            break;
        default:
            break;
    }
    // False lets the target handle the event as well.
    return false;
}

void DragProxy::hover(const QPoint& local, const QPoint& global) {
    if (!pressed) {
        target->setCursor(cursor_of(region_at(local)));
        return;
    }
    if (press_region >= Centre) {
        return;
    }
    // The offset is applied to the geometry at the press, not to the latest one, so steps do not
    // add up on top of each other.
    const QPoint d = global - press_global;
    QRect r = press_geometry;
    const int g = press_region;
    if (g == Top || g == TopRight || g == TopLeft)
        r.setTop(press_geometry.top() + d.y());
    if (g == Bottom || g == BottomRight || g == BottomLeft)
        r.setBottom(press_geometry.bottom() + d.y());
    if (g == Left || g == TopLeft || g == BottomLeft)
        r.setLeft(press_geometry.left() + d.x());
    if (g == Right || g == TopRight || g == BottomRight)
        r.setRight(press_geometry.right() + d.x());
    // A step that breaks a size limit is dropped whole, so the opposite edge never gets pushed
    // along. With a minimum width of 200 and a window 300 wide, pulling the left edge 120 to the
    // right would leave 180, so the last accepted geometry stays.
    const QSize mn = target->minimumSize(), mx = target->maximumSize();
    if (r.width() < mn.width() || r.width() > mx.width() || r.height() < mn.height() ||
        r.height() > mx.height()) {
        return;
    }
    target->setGeometry(r);
    current_geometry = r;
}

}  // namespace pane
