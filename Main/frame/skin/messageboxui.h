#pragma once

namespace uto {

// Makes uto::message_box show real modal QMessageBox windows.
void install_widget_message_handler();

}  // namespace uto
