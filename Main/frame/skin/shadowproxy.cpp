/*
 * Paints a shadow border and a white panel under a window's own painting, from an event filter on
 * that window. The contents margins reserve the strip the shadow is drawn in, so the margins and
 * width must change together. At width 0 only the panel is drawn.
 */
#include "frame/skin/shadowproxy.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>
#include "frame/platform/platform.h"

namespace {
// These values index both the picture list and the sides array, so the file names in the
// constructor and the rectangles in paint must keep this order.
enum { Left, Right, Top, Bottom, LeftTop, RightTop, LeftBottom, RightBottom };
}

ShadowProxy::ShadowProxy(QWidget* target)
    : QObject(target), target(target), composited(uto::platform::desktop_composites()) {
    // Without a compositor the margin would show black, not a shadow.
    if (!composited)
        width = 0;
    target->installEventFilter(this);
    target->setContentsMargins(width, width, width, width);
    for (const char* name : {"shadow_left", "shadow_right", "shadow_top", "shadow_bottom", "shadow_left_top",
                             "shadow_right_top", "shadow_left_bottom", "shadow_right_bottom"}) {
        images.append(QPixmap(QStringLiteral(":/shadow/") + name));
    }
    if (composited)
        target->setAttribute(Qt::WA_TranslucentBackground);
}

void ShadowProxy::set_shadow_width(int w) {
    width = composited ? w : 0;
    w = width;
    target->setContentsMargins(w, w, w, w);
    target->update();
}

bool ShadowProxy::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target) {
        if (event->type() == QEvent::Paint) {
            paint();
        } else if (event->type() == QEvent::Show) {
            target->update();
        }
    }
    // Not consuming the event lets the target paint itself on top of what was just drawn.
    return false;
}

void ShadowProxy::paint() {
    const int s = width;
    const int w = target->width();
    const int h = target->height();
    QPainter p(target);
    if (s > 0) {
        // Corners reach two pixels past the strip and the sides fill the gap between them: at
        // width 5 and height 100 the corners are 7 pixels and a side is 86 long.
        const int c = s + 2;
        p.drawPixmap(QRect(0, 0, c, c), images[LeftTop]);
        p.drawPixmap(QRect(w - c, 0, c, c), images[RightTop]);
        p.drawPixmap(QRect(0, h - c, c, c), images[LeftBottom]);
        p.drawPixmap(QRect(w - c, h - c, c, c), images[RightBottom]);
        const QRect sides[4] = {QRect(0, c, s, h - 2 * s - 4), QRect(w - s, c, s, h - 2 * s - 4),
                                QRect(c, 0, w - 2 * s - 4, s), QRect(c, h - s, w - 2 * s - 4, s)};
        for (int i = Left; i <= Bottom; ++i) {
            // In a window too small to leave room between the corners the side has no area and is
            // skipped.
            if (sides[i].isValid()) {
                p.drawPixmap(sides[i].topLeft(), images[i].scaled(sides[i].size(), Qt::IgnoreAspectRatio,
                                                                  Qt::FastTransformation));
            }
        }
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(0, 0, 0, 30));
    p.setBrush(Qt::white);
    // The opaque panel covers the part of the corner pictures that reaches inside the strip.
    p.drawRoundedRect(QRect(s, s, w - 2 * s, h - 2 * s), 0, 0);
}
