#pragma once
// What the module manager needs from the skin service beyond share::ISkin.
// The widgets layer implements it (uto::Skin); the manager stays window-free.
#include <QString>
#include "share/iskin.h"

namespace uto {

class SkinRoute;

class SkinService : public share::ISkin {
public:
    virtual void set_route(SkinRoute* route) = 0;
    virtual bool has_main_frame() = 0;
    // Hands a text to the main frame's status (kind -1) or message slot.
    virtual void show_message(const QString& text, int kind) = 0;
    // Hides the main frame and ends the event loop.
    virtual void quit_main_frame() = 0;
};

// Creates the skin service; installed by the program before the manager is built.
using SkinFactory = SkinService* (*)();

}  // namespace uto
