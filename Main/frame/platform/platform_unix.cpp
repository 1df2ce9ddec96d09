/*
 * Answers the program's questions about the machine on Unix-like systems, with preprocessor
 * branches separating macOS, Linux and glibc.
 */
#include "frame/platform/platform.h"

#include <pwd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <unistd.h>
#include <QGuiApplication>
#include <QThread>
#include <algorithm>
#if !defined(__APPLE__)
#include <QX11Info>
#endif

namespace uto::platform {

QString os_login_name() {
    const struct passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

bool desktop_composites() {
#if !defined(__APPLE__)
    // Asked only under xcb: the X11 query means nothing on Wayland, for example, where the answer
    // is simply true.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return QX11Info::isCompositingManagerRunning();
#endif
    return true;
}

QString module_suffix() {
#if defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

int usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails when the kernel's processor mask is larger than the set; the count then comes from Qt.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, QThread::idealThreadCount());
}

void limit_allocator_arenas() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace uto::platform
