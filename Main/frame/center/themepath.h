#pragma once
#include <QString>

namespace uto {

// The stylesheet for a screen scale in per cent (100 or 200): the file in the
// themes folder of the program in `app_dir` when it exists, else the one
// compiled into the program.
QString theme_path(const QString& app_dir, int scale);

}  // namespace uto
