#pragma once
// Every call into the operating system or the screen sits behind one small
// function here, so the rest of the program stays portable.
#include <QString>

namespace uto::platform {

// Login name of the user running the process.
QString os_login_name();
// The computer's host name.
QString computer_name();
// A readable operating-system version, empty when unknown.
QString os_version();
// Horizontal logical dots per inch of the primary screen (96 without a screen).
double screen_logical_dpi();
// Suffix of loadable module libraries on this platform (".so", ".dll", ".dylib").
QString module_suffix();

// Free space for the user on the volume holding `folder`, and that volume's
// root; free is −1 when it cannot be told.
struct DiskSpace {
    qint64 free = -1;
    QString root;
};
DiskSpace disk_space(const QString& folder);
// Shows the folder in the desktop's file browser.
bool open_folder(const QString& folder);

}  // namespace uto::platform
