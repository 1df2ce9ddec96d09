#include "frame/platform/platform.h"

#include <QDir>
#include <QFileInfo>

// The installed folders relative to the program's bin folder; the install rules
// pass them in, so the two can never disagree.
#ifndef UTO_MODULES_FROM_BIN
#error "UTO_MODULES_FROM_BIN must name the installed module folder relative to bin"
#endif
#ifndef UTO_THEMES_FROM_BIN
#error "UTO_THEMES_FROM_BIN must name the installed theme folder relative to bin"
#endif

namespace uto::platform {

PartFolders part_folders(const QString& program_dir) {
    const QDir bin(program_dir);
    const QString installed_modules = QDir::cleanPath(bin.filePath(UTO_MODULES_FROM_BIN));
    if (QFileInfo(installed_modules).isDir())
        return {installed_modules, QDir::cleanPath(bin.filePath(UTO_THEMES_FROM_BIN)),
                QDir::cleanPath(bin.path())};
    return {QDir::cleanPath(bin.path()), QDir::cleanPath(bin.filePath("../Main/themes")),
            QDir::cleanPath(bin.path())};
}

}  // namespace uto::platform
