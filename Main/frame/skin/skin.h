#pragma once
// The frame service: wraps every top-level window in a SkinForm and remembers it.
#include <map>
#include "frame/skinservice.h"

class SkinForm;

namespace uto {

class Skin : public SkinService {
public:
    Skin() = default;
    ~Skin() override;

    bool insert_widget(QWidget* widget, bool main) override;
    void set_max_button_visible(QWidget* widget, bool visible) override;
    void set_min_button_visible(QWidget* widget, bool visible) override;
    void set_more_button_visible(QWidget* widget, bool visible) override;
    void set_resizable(QWidget* widget, bool resizable) override;
    void set_modal(QWidget* widget) override;
    void refresh_account() override;
    SkinForm* frame_of(QWidget* widget) override;

    void set_route(SkinRoute* route) override;
    bool has_main_frame() override { return main != nullptr; }
    void show_message(const QString& text, int kind) override;
    void quit_main_frame() override;
    SkinForm* main_frame() const { return main; }
    SkinRoute* skin_route() const { return route; }

private:
    std::map<QWidget*, SkinForm*> frames;
    SkinRoute* route = nullptr;
    SkinForm* main = nullptr;
};

// The factory the program hands to the module manager.
SkinService* create_skin();

}  // namespace uto
