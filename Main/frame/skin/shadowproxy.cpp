/*
 * Draws a window's drop shadow from an event filter, so the window needs no painting code for it.
 * The constructor settles once whether the desktop composites, and with that whether the edge is
 * made of shadow pictures or a plain border. A new width resets the target's contents margins,
 * which keep its layout off the painted edge, and asks for a repaint.
 */
#include "frame/skin/shadowproxy.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>
#include "frame/platform/platform.h"
#include "frame/skin/skinenv.h"

namespace {
// Indexes the picture list and, up to Bottom, the side rectangles in paint(), so the names loaded
// in the constructor must keep this order.
enum { Left, Right, Top, Bottom, LeftTop, RightTop, LeftBottom, RightBottom };
}

ShadowProxy::ShadowProxy(QWidget* target)
    : QObject(target),
      target(target),
      composited(uto::platform::desktop_composites()),
      frame(target->palette().color(QPalette::Mid)) {
    target->installEventFilter(this);
    apply_margins();
    for (const char* name : {"shadow_left", "shadow_right", "shadow_top", "shadow_bottom", "shadow_left_top",
                             "shadow_right_top", "shadow_left_bottom", "shadow_right_bottom"}) {
        images.append(QPixmap(QStringLiteral(":/shadow/") + name));
    }
    if (composited)
        target->setAttribute(Qt::WA_TranslucentBackground);
}

void ShadowProxy::set_shadow_width(int w) {
    width = w;
    edged = w > 0;
    apply_margins();
    target->update();
}

void ShadowProxy::set_frame_color(const QColor& color) {
    frame = color;
    target->update();
}

// Without a compositor a margin would show black, not a shadow: the margin is
// the border's width then (1 px of the theme, so 2 at 200 %).
void ShadowProxy::apply_margins() {
    const int m = composited ? width : edged ? uto::skin_scale() : 0;
    target->setContentsMargins(m, m, m, m);
}

bool ShadowProxy::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target) {
        if (event->type() == QEvent::Paint) {
            // Runs before the target's own paint handling, which follows because the filter
            // returns false, so the shadow and white ground lie beneath what the target draws.
            paint();
        } else if (event->type() == QEvent::Show) {
            target->update();
        }
    }
    return false;
}

void ShadowProxy::paint() {
    const int w = target->width();
    const int h = target->height();
    QPainter p(target);
    if (!composited) {
        const int b = target->contentsMargins().left();
        p.fillRect(target->rect(), frame);
        p.fillRect(target->rect().adjusted(b, b, -b, -b), Qt::white);
        return;
    }
    const int s = width;
    if (s > 0) {
        // Corners reach 2 px past the shadow, under the white body. With s = 5 and a height of
        // 300, c is 7 and the left side runs from y = 7 for 300 − 10 − 4 = 286 px, meeting both
        // corners.
        const int c = s + 2;
        p.drawPixmap(QRect(0, 0, c, c), images[LeftTop]);
        p.drawPixmap(QRect(w - c, 0, c, c), images[RightTop]);
        p.drawPixmap(QRect(0, h - c, c, c), images[LeftBottom]);
        p.drawPixmap(QRect(w - c, h - c, c, c), images[RightBottom]);
        const QRect sides[4] = {QRect(0, c, s, h - 2 * s - 4), QRect(w - s, c, s, h - 2 * s - 4),
                                QRect(c, 0, w - 2 * s - 4, s), QRect(c, h - s, w - 2 * s - 4, s)};
        for (int i = Left; i <= Bottom; ++i) {
            // Not valid when the window is too small to leave room between its corners.
            if (sides[i].isValid()) {
                p.drawPixmap(sides[i].topLeft(), images[i].scaled(sides[i].size(), Qt::IgnoreAspectRatio,
                                                                  Qt::FastTransformation));
            }
        }
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(0, 0, 0, 30));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRect(s, s, w - 2 * s, h - 2 * s), 0, 0);
}
