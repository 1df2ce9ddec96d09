/*
 * Holds the two helpers of a frameless window as raw pointers, null until attach and again after
 * release, so callers of the getters must check them.
 */
#pragma once
// The shadow and drag behaviour of one frameless window.
class QWidget;
class ShadowProxy;
class DragProxy;

class FrameDecorator {
public:
    void attach(QWidget* widget, bool resizable);
    void set_shadow(bool on);
    void set_resizable(bool on);
    void set_title_widget(QWidget* widget);
    void release();
    ShadowProxy* shadow() const { return shadow_proxy; }
    DragProxy* drag() const { return drag_proxy; }

private:
    ShadowProxy* shadow_proxy = nullptr;
    DragProxy* drag_proxy = nullptr;
};
