#include "frame/platform/platform.h"

#include <pwd.h>
#include <unistd.h>

namespace uto::platform {

QString os_login_name() {
    const struct passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString module_suffix() {
#if defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

}  // namespace uto::platform
