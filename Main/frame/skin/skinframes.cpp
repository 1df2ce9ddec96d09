/*
 * Hands windows to the skin service for framing and deletes them with their frames, reaching the
 * service through the global manager.
 */
#include "frame/skin/skinframes.h"

#include <QWidget>
#include "frame/mgr.h"
#include "frame/skin/skinform.h"
#include "share/iskin.h"

namespace uto {

void frame_widget(QWidget* widget, bool modal) {
    // Without a manager or a skin service the widget just stays unframed.
    if (!widget || !app_mgr || !app_mgr->skin())
        return;
    app_mgr->skin()->insert_widget(widget, false);
    if (modal)
        app_mgr->skin()->set_modal(widget);
}

void delete_framed(QWidget* widget) {
    if (!widget)
        return;
    SkinForm* frame = app_mgr && app_mgr->skin() ? app_mgr->skin()->frame_of(widget) : nullptr;
    if (frame)
        frame->deleteLater();  // the window is the frame's child
    else
        widget->deleteLater();
}

}  // namespace uto
