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

void limit_allocator_arenas() {}  // the Windows heap has no per-thread arenas to bound

int usable_processors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return 1;
    int count = 0;
    for (; process; process &= process - 1) ++count;
    return count;
}

}  // namespace uto::platform
