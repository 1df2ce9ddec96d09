/*
 * Computes window rectangles by plain arithmetic on an available area, which is the pinned one if
 * set and otherwise that of the primary screen, or empty when there is no screen.
 */
#include "frame/skin/framegeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace uto {

namespace {
QRect& pinned_area() {
    static QRect area;
    return area;
}
}  // namespace

QRect available_geometry() {
    if (!pinned_area().isEmpty()) {
        return pinned_area();
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void set_available_geometry(const QRect& area) {
    pinned_area() = area;
}

QRect main_frame_geometry(const QRect& available) {
    const int aw = available.width();
    const int ah = available.height();
    int w = 0, h = 0;
    if (aw >= 2048) {
        w = 1600, h = 870;
    } else if (aw >= 1920) {
        w = 1280, h = 800;
    } else if (aw >= 1366) {
        w = 1246, h = 665;
    }
    return QRect((aw - w) / 2, (ah - h) / 2, w, h);
}

FramePlan content_frame_plan(const QRect& available, int head_height, int width, int height) {
    const int aw = available.width();
    const int ah = available.height();
    int h = height + head_height + 10;
    const int w = qMin(aw, width + 5);
    FramePlan plan;
    int y = 0;
    // Too tall: maximise if the width is full as well, else take the full height at y 0. On
    // 1366x728 with a 40 pixel head, 1000x700 content needs 1005x750 and gets 1005x728 at x 180.
    if (h > ah) {
        if (w == aw) {
            plan.maximise = true;
            return plan;
        }
        h = ah;
    } else if (h == ah && w == aw) {
        plan.maximise = true;
        return plan;
    } else {
        y = (ah - h) / 2;
    }
    plan.rect = QRect((aw - w) / 2, y, w, h);
    return plan;
}

}  // namespace uto
