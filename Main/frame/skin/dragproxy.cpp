/*
 * Filters a window's events to move and resize it. A press records the region, cursor position and
 * window geometry; later steps are computed from that record, not from the previous step, so
 * rounding or skipped events do not add up. Moving is driven by MouseMove and resizing by
 * HoverMove, and a release ends both.
 */
#include "frame/skin/dragproxy.h"

#include <QCursor>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QWidget>
#include "frame/skin/dragregion.h"
#include "frame/skin/framegeometry.h"

DragProxy::DragProxy(QWidget* target) : QObject(target), target(target) {
    target->installEventFilter(this);
    // Without this attribute Qt sends the window no HoverMove events, and both the border cursors
    // and resizing depend on them.
    target->setAttribute(Qt::WA_Hover);
    update_regions();
    current_geometry = target->geometry();
    work_area = uto::available_geometry();
}

void DragProxy::set_margins(int t, int r, int b, int l) {
    top = t, right = r, bottom = b, left = l;
    update_regions();
}

int DragProxy::region_at(const QPoint& local) const {
    return uto::drag_region(local, regions);
}

void DragProxy::update_regions() {
    // QMargins takes left, top, right, bottom, unlike the order of set_margins.
    uto::drag_regions(target->size(), QMargins(left, top, right, bottom), regions);
}

bool DragProxy::eventFilter(QObject* watched, QEvent* event) {
    if (watched != target || !enabled) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                on_press(e);
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            on_release();
            break;
        case QEvent::MouseMove:
            on_move(static_cast<QMouseEvent*>(event)->globalPos());
            break;
        case QEvent::HoverMove: {
            auto* e = static_cast<QHoverEvent*>(event);
            on_hover(e->pos(), target->mapToGlobal(e->pos()));
            break;
        }
        case QEvent::Leave:
            target->setCursor(Qt::ArrowCursor);
            break;
        case QEvent::Resize:
            update_regions();
            break;
        default:
            break;
    }
    return false;
}

void DragProxy::on_press(QMouseEvent* e) {
    pressed = true;
    press_region = region_at(e->pos());
    press_global = e->globalPos();
    press_geometry = target->geometry();
    // The title's geometry is relative to its parent while the press position is relative to the
    // window, so the two match only for a title placed directly in the window.
    dragging = title_widget && title_widget->geometry().contains(e->pos());
}

void DragProxy::on_release() {
    pressed = false;
    press_region = uto::RegionNone;
    dragging = false;
    target->setCursor(Qt::ArrowCursor);
}

void DragProxy::on_move(const QPoint& g) {
    // A press on a border strip that overlaps the title resizes and does not move.
    if (press_region != uto::RegionCentre || !dragging) {
        return;
    }
    // Keep the title bar reachable: the window never follows the cursor below
    // the bottom of the work area.
    if (g.y() < work_area.bottom()) {
        // Pressed at (150,110) with the window at (100,100), a cursor at (180,130) gives an offset
        // of (30,20) and moves the window to (130,120).
        target->move(press_geometry.topLeft() + (g - press_global));
    } else {
        // The window stays where it is and the cursor is put back on the bottom edge.
        QCursor::setPos(g.x(), work_area.bottom());
    }
}

void DragProxy::on_hover(const QPoint& local, const QPoint& global) {
    if (pressed) {
        // Relies on the border regions being numbered below RegionCentre.
        if (press_region < uto::RegionCentre) {
            apply(uto::resized_geometry(press_geometry, press_region, global - press_global));
        }
    } else {
        target->setCursor(uto::region_cursor(region_at(local)));
    }
}

void DragProxy::apply(const QRect& rect) {
    // A size outside the limits is dropped whole, not clamped, so the window keeps its last
    // accepted geometry.
    if (!uto::within_limits(rect.size(), target->minimumSize(), target->maximumSize())) {
        return;
    }
    target->setGeometry(rect);
    current_geometry = rect;
}
