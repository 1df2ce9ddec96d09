/*
 * Draws a shadow and a backdrop beneath a widget without subclassing it: an event filter sees the
 * widget's paint event first, paints, and lets the event go on, so the widget's own drawing lands
 * on top. The contents margins keep the layout out of the strip where shadow or border shows. One
 * static width serves each proxy, and whether a compositor runs decides between shadow pixmaps and
 * a one-pixel border.
 */
#include "paneshadow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QX11Info>
#endif

namespace pane {

namespace {
int& shared_width() {
    static int width = 5;
    return width;
}
// The order is shared with the pixmap names in the constructor and, for the first four, with
// sides[] in paint(); change all three together.
enum { Left, Right, Top, Bottom, LeftTop, RightTop, LeftBottom, RightBottom };
}  // namespace

// The viewer is a library of its own, so it asks the desktop itself: without
// a compositor (an X11 desktop without a compositing manager) translucent
// margins show black, so the viewer then draws no shadow.
static bool desktop_composites() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return QX11Info::isCompositingManagerRunning();
#endif
    return true;
}

int ShadowProxy::shadow_width() {
    return desktop_composites() ? shared_width() : 0;
}

// Set this before creating a proxy: the margins are taken from it in the constructor only, while
// paint() reads it afresh.
void ShadowProxy::set_shadow_width(int width) {
    shared_width() = width;
}

ShadowProxy::ShadowProxy(QWidget* target)
    : QObject(target), target(target), frame(target->palette().color(QPalette::Mid)) {
    target->installEventFilter(this);
    apply_margins();
    for (const char* name : {"shadow_left", "shadow_right", "shadow_top", "shadow_bottom", "shadow_left_top",
                             "shadow_right_top", "shadow_left_bottom", "shadow_right_bottom"}) {
        images.append(QPixmap(QStringLiteral(":/shadow/") + name));
    }
    if (desktop_composites())
        target->setAttribute(Qt::WA_TranslucentBackground);
}

ShadowProxy::~ShadowProxy() {
    // The pointer is null when the target itself is being destroyed; only an earlier release has a
    // filter and margins to undo.
    if (target) {
        target->removeEventFilter(this);
        target->setContentsMargins(0, 0, 0, 0);
    }
}

void ShadowProxy::set_frame_color(const QColor& color) {
    frame = color;
    if (target)
        target->update();
}

// Without a compositor the margin holds the border.
void ShadowProxy::apply_margins() {
    if (target) {
        const int s = desktop_composites() ? shadow_width() : 1;
        target->setContentsMargins(s, s, s, s);
    }
}

bool ShadowProxy::eventFilter(QObject* watched, QEvent* event) {
    if (target && watched == target) {
        if (event->type() == QEvent::Paint) {
            paint();
        } else if (event->type() == QEvent::Show) {
            target->update();
        }
    }
    return false;
}

void ShadowProxy::paint() {
    const int s = shadow_width();
    const int w = target->width();
    const int h = target->height();
    QPainter p(target);
    if (!desktop_composites()) {
        p.fillRect(target->rect(), frame);
        p.fillRect(target->rect().adjusted(1, 1, -1, -1), Qt::white);
        return;
    }
    if (s > 0) {
        const int c = s + 2;
        p.drawPixmap(QRect(0, 0, c, c), images[LeftTop]);
        p.drawPixmap(QRect(w - c, 0, c, c), images[RightTop]);
        p.drawPixmap(QRect(0, h - c, c, c), images[LeftBottom]);
        p.drawPixmap(QRect(w - c, h - c, c, c), images[RightBottom]);
        // A side fills the gap between two corners: with s = 5 and w = 100, c is 7 and the top
        // strip starts at x = 7 and is 100 - 10 - 4 = 86 wide, up to the right corner at 93.
        const QRect sides[4] = {QRect(0, c, s, h - 2 * s - 4), QRect(w - s, c, s, h - 2 * s - 4),
                                QRect(c, 0, w - 2 * s - 4, s), QRect(c, h - s, w - 2 * s - 4, s)};
        for (int i = Left; i <= Bottom; ++i) {
            // A window too small to leave room between its corners gives empty rectangles, which
            // are skipped.
            if (sides[i].isValid()) {
                p.drawPixmap(sides[i].topLeft(), images[i].scaled(sides[i].size(), Qt::IgnoreAspectRatio,
                                                                  Qt::FastTransformation));
            }
        }
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(0, 0, 0, 30));
    // Opaque windows get a plain backdrop: grey would show in the picture's round corners.
    p.setBrush(s > 0 ? QColor(0, 0, 0, 100) : QColor(Qt::white));
    p.drawRoundedRect(QRect(s, s, w - 2 * s, h - 2 * s), 0, 0);
}

}  // namespace pane
