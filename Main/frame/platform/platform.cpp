#include "frame/platform/platform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>

namespace uto::platform {

QString computer_name() {
    return QSysInfo::machineHostName();
}

QString os_version() {
    const QString name = QSysInfo::prettyProductName();
    return name == QLatin1String("unknown") ? QString() : name;
}

double screen_logical_dpi() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 96.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() : 96.0;
}

}  // namespace uto::platform
