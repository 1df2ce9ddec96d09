/*
 * Keeps one frame for each content widget and passes window settings on to it. Calls that name a
 * widget look its frame up and do nothing if there is none; calls for the main window go through
 * the main pointer and are dropped while it is null. That pointer is set only in insert_widget and
 * only when a route is present, so set_route must come before the main widget is inserted.
 */
#include "frame/skin/skin.h"

#include <QObject>
#include "frame/skin/dragproxy.h"
#include "frame/skin/skinform.h"
#include "frame/skin/skinroute.h"
#include "ui_skinform.h"

namespace uto {

// Frames are top-level widgets owned by the windows they hold; they live until
// the process ends, like the content they frame.
Skin::~Skin() = default;

bool Skin::insert_widget(QWidget* widget, bool is_main) {
    if (!widget) {
        return false;
    }
    // Inserting a widget again counts as success and keeps its first frame.
    if (frames.count(widget)) {
        return true;
    }
    auto* frame = new SkinForm(widget, true, is_main);
    if (widget->objectName() == "about") {
        frame->setMinimumSize(650, 420);
    }
    // The frame takes over the content's name, and the content gets a fixed one. The test for
    // "about" has to come before this, while the widget still carries its own name.
    frame->setObjectName(widget->objectName());
    widget->setObjectName("object");
    // Without a route the frame is still made and stored, but has_main_frame stays false.
    if (is_main && route) {
        QObject::connect(frame, &SkinForm::sg_more, route, &SkinRoute::sg_more);
        QObject::connect(frame, &SkinForm::sg_login, route, &SkinRoute::sg_login);
        main = frame;
    }
    frames[widget] = frame;
    return true;
}

void Skin::set_max_button_visible(QWidget* widget, bool visible) {
    if (SkinForm* f = frame_of(widget)) {
        f->form()->toolButton_max->setVisible(visible);
    }
}

void Skin::set_min_button_visible(QWidget* widget, bool visible) {
    if (SkinForm* f = frame_of(widget)) {
        f->form()->toolButton_min->setVisible(visible);
    }
}

void Skin::set_more_button_visible(QWidget* widget, bool visible) {
    if (SkinForm* f = frame_of(widget)) {
        f->form()->toolButton_other->setVisible(visible);
    }
}

void Skin::set_resizable(QWidget* widget, bool resizable) {
    if (SkinForm* f = frame_of(widget)) {
        f->frame_decorator().set_resizable(resizable);
    }
}

void Skin::set_modal(QWidget* widget) {
    if (SkinForm* f = frame_of(widget)) {
        f->setWindowModality(Qt::ApplicationModal);
    }
}

void Skin::refresh_account() {
    if (main) {
        main->refresh_account();
    }
}

SkinForm* Skin::frame_of(QWidget* widget) {
    auto it = frames.find(widget);
    return it == frames.end() ? nullptr : it->second;
}

void Skin::set_route(SkinRoute* r) {
    route = r;
}

void Skin::show_message(const QString& text, int kind) {
    if (main) {
        main->set_message(text, kind);
    }
}

void Skin::quit_main_frame() {
    if (main) {
        main->hide();
        main->quit();
    }
}

SkinService* create_skin() {
    return new Skin;
}

}  // namespace uto
