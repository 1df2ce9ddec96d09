#pragma once
// Where frames open and how big they get, computed from the screen's available
// area. The area can be pinned (tests, screenshots) so the rules are checked
// without a real monitor of that size.
#include <QRect>

namespace uto {

// The primary screen's available geometry, or the pinned one.
QRect available_geometry();
// Pins the area returned above; an empty rectangle unpins it.
void set_available_geometry(const QRect& area);

// Main window rectangle for an available area (offsets from its size only).
QRect main_frame_geometry(const QRect& available);

// A frame sized to hold content of `width` × `height` under a title bar of
// `head_height`: either maximise, or take `rect`.
struct FramePlan {
    bool maximise = false;
    QRect rect;
};
FramePlan content_frame_plan(const QRect& available, int head_height, int width, int height);

}  // namespace uto
