#pragma once
#include <QString>

namespace uto {

// The stylesheet for a screen scale in per cent (100 or 200): the file beside the
// program's folder when it exists, else the one compiled into the program.
QString theme_path(const QString& app_dir, int scale);

}  // namespace uto
