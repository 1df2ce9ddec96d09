/*
 * Creates the shadow and drag helpers for a window and passes settings on to them; setters called
 * before attach or after release do nothing.
 */
#include "frame/skin/framedecorator.h"

#include <QWidget>
#include "frame/skin/dragproxy.h"
#include "frame/skin/shadowproxy.h"

void FrameDecorator::attach(QWidget* widget, bool resizable) {
    widget->setWindowFlags(Qt::FramelessWindowHint);
    shadow_proxy = new ShadowProxy(widget);
    drag_proxy = new DragProxy(widget);
    drag_proxy->set_enabled(resizable);
}

void FrameDecorator::set_shadow(bool on) {
    if (shadow_proxy) {
        shadow_proxy->set_shadow_width(on ? 5 : 0);
    }
}

void FrameDecorator::set_resizable(bool on) {
    if (drag_proxy) {
        drag_proxy->set_enabled(on);
    }
}

void FrameDecorator::set_title_widget(QWidget* widget) {
    if (drag_proxy) {
        drag_proxy->set_title_widget(widget);
    }
}

// Call it while the widget still exists: ShadowProxy is its child and would be deleted along with
// it. Clearing the pointers turns later setter calls into no-ops.
void FrameDecorator::release() {
    delete shadow_proxy;
    delete drag_proxy;
    shadow_proxy = nullptr;
    drag_proxy = nullptr;
}
