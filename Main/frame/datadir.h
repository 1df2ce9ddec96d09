#pragma once
#include <QString>

namespace uto {

// The per-user data folder of an application name, created when missing. A call
// with a name remembers the result; a call with an empty name returns the last one.
QString data_directory(const QString& name);

}  // namespace uto
