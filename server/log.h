#pragma once
// The server's log: one line per event on standard error. Details of faults go
// here, never into replies; secrets go nowhere.
#include <string>
#include "status.h"

namespace utoserver {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs `detail` and returns the 500 status whose text tells the user nothing internal.
Status internal_error(const std::string& detail);

}  // namespace utoserver
