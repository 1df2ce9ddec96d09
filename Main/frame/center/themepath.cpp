/*
 * Looks for the theme matching the scale; if it is missing, the compiled-in 100 sheet serves
 * whatever the scale.
 */
#include "frame/center/themepath.h"

#include <QFileInfo>
#include "frame/platform/platform.h"

namespace uto {

QString theme_path(const QString& app_dir, int scale) {
    const QString path = platform::part_folders(app_dir).themes + QString("/utoencrypt%1.css").arg(scale);
    return QFileInfo::exists(path) ? path : QStringLiteral(":/utoencrypt100.css");
}

}  // namespace uto
