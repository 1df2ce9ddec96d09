/*
 * Abstract window-frame service, reached through IMgr::skin(), whose calls name a window by its
 * widget.
 */
#pragma once

// Declared outside the namespace on purpose: inside it they would become new types, share::QWidget
// and share::SkinForm.
class QWidget;
class SkinForm;

namespace share {

// Frames every top-level window in the program's own title bar.
class ISkin {
public:
    virtual ~ISkin() = default;
    virtual bool insert_widget(QWidget* widget, bool main) = 0;
    virtual void set_max_button_visible(QWidget* widget, bool visible) = 0;
    virtual void set_min_button_visible(QWidget* widget, bool visible) = 0;
    virtual void set_more_button_visible(QWidget* widget, bool visible) = 0;
    virtual void set_resizable(QWidget* widget, bool resizable) = 0;
    virtual void set_modal(QWidget* widget) = 0;
    virtual void refresh_account() = 0;
    virtual SkinForm* frame_of(QWidget* widget) = 0;
};

}  // namespace share
