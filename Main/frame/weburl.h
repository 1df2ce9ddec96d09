#pragma once
#include <QString>

namespace uto {

// Opens an http or https address with the desktop's browser. Anything else (a
// local file, a program) is refused, since addresses may come from the server.
bool open_web_address(const QString& address);

}  // namespace uto
