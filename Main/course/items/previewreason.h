#pragma once
// The preview tool speaks English to the log; the publisher reads why a preview
// failed in the program's own language.
#include <QString>

namespace uto {

// A reason for the message box from the tool's own last words: a wrong key, a
// damaged file, a missing file, an unreachable server, or a general one.
QString preview_failure_reason(const QString& tool_text);

}  // namespace uto
