#pragma once

namespace uto {

// Makes uto::message_box show real modal QMessageBox windows, and long work
// (uto::run_long) a busy note.
void install_widget_message_handler();

}  // namespace uto
