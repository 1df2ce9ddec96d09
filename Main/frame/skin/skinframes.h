#pragma once
// Framing a window of the program in its title bar, and letting it go again.
class QWidget;

namespace uto {

// Frames `widget` (once); with `modal` the frame blocks the rest of the program.
void frame_widget(QWidget* widget, bool modal = false);
inline void frame_modal(QWidget* widget) {
    frame_widget(widget, true);
}
// Deletes a framed window together with its frame (or the bare window).
void delete_framed(QWidget* widget);

}  // namespace uto
