#pragma once
#include <QString>

namespace uto {

// Whether the text is an http or https address with a host. Addresses may come
// from the server: nothing else is ever opened or fetched.
bool is_web_address(const QString& address);

// Opens an http or https address with the desktop's browser. Anything else (a
// local file, a program) is refused.
bool open_web_address(const QString& address);

}  // namespace uto
