#pragma once
#include <QString>

namespace uto {

// Shows a box without parent and ends the process with exit code 0: the path for
// errors the program cannot go on from (bad profile, missing account settings).
[[noreturn]] void fatal_exit(const QString& text, const QString& button);

}  // namespace uto
