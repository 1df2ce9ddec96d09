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
// Whether the desktop blends translucent window parts with what lies behind
// them; an X11 desktop without a compositing manager paints them black.
bool desktop_composites();
// Suffix of loadable module libraries on this platform (".so", ".dll", ".dylib").
QString module_suffix();
// The processors this process may run on (its affinity, as `taskset` sets it),
// at least 1; Qt 5 counts every processor of the machine.
int usable_processors();
// Sizes Qt's shared thread pool by usable_processors(); called once at start.
void size_thread_pool();
// Keeps the C library's allocator to a few arenas; called once at start, before
// threads begin. glibc gives threads that allocate at once arenas of their own
// (up to eight per processor), and what one frees no other reuses: files that
// go through side by side took 30 MiB more that way.
void limit_allocator_arenas();

// Free space for the user on the volume holding `folder`, and that volume's
// root; free is −1 when it cannot be told.
struct DiskSpace {
    qint64 free = -1;
    QString root;
};
DiskSpace disk_space(const QString& folder);
// Shows the folder in the desktop's file browser.
bool open_folder(const QString& folder);
// Hands an address to the desktop's default handler for its kind (a browser or
// player for http); false when none took it.
bool open_url(const QString& address);

// The folders the program's run-time parts come from, found from the folder the
// program itself sits in (never from the current folder).
struct PartFolders {
    QString modules;  // the module libraries
    QString themes;   // the theme stylesheets
    QString tools;    // the program's helper tools (utovault)
};
// An installed program has its modules in a folder of their own beside its
// bin folder (<prefix>/lib/utoencrypt/modules) and its themes under
// <prefix>/share/utoencrypt/themes; when that module folder is not there, the
// program runs from the build folder, with its modules beside it and the themes
// in ../Main/themes. The tools sit beside the program in both.
PartFolders part_folders(const QString& program_dir);

}  // namespace uto::platform
