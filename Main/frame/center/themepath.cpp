#include "frame/center/themepath.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace uto {

QString theme_path(const QString& app_dir, int scale) {
    const QString path =
        app_dir + QCoreApplication::translate("MainCenter", "/../Main/themes/utoencrypt%1.css").arg(scale);
    return QFileInfo::exists(path) ? path : QStringLiteral(":/utoencrypt100.css");
}

}  // namespace uto
