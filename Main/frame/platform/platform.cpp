#include "frame/platform/platform.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThreadPool>
#include <QUrl>

namespace uto::platform {

QString computer_name() {
    return QSysInfo::machineHostName();
}

QString os_version() {
    const QString name = QSysInfo::prettyProductName();
    return name == QLatin1String("unknown") ? QString() : name;
}

double screen_logical_dpi() {
    // The cast gives null without an application object or with a console-only one; neither has a
    // screen to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 96.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() : 96.0;
}

DiskSpace disk_space(const QString& folder) {
    const QStorageInfo volume(folder);
    DiskSpace space;
    // Otherwise free stays −1 and root stays empty.
    if (volume.isValid() && volume.isReady()) {
        space.free = volume.bytesAvailable();
        space.root = volume.rootPath();
    }
    return space;
}

bool open_folder(const QString& folder) {
    // A bare path has no scheme, so it is turned into a file URL first.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void size_thread_pool() {
    QThreadPool::globalInstance()->setMaxThreadCount(usable_processors());
}

bool open_url(const QString& address) {
    return QDesktopServices::openUrl(QUrl(address));
}

}  // namespace uto::platform
