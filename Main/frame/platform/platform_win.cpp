/*
 * Supplies the login name, compositing state and library suffix on Windows.
 */
#include "frame/platform/platform.h"

#include <windows.h>

namespace uto::platform {

QString os_login_name() {
    wchar_t name[256] = {0};
    // Counted in wide characters, not bytes; a failed call gives an empty name.
    DWORD size = 256;
    return GetUserNameW(name, &size) ? QString::fromWCharArray(name) : QString();
}

bool desktop_composites() {
    return true;  // every supported Windows desktop composites
}

QString module_suffix() {
    return ".dll";
}

}  // namespace uto::platform
