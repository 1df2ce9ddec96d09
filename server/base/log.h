#pragma once
// The server's log: one line per event on standard error. Details of faults go
// here, never into replies; secrets go nowhere.
#include <string>
#include "status.h"

namespace utoserver {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Names this process in every line, for instances that share one log.
void set_log_name(const std::string& name);
// Logs `detail` and returns the 500 status whose text tells the user nothing internal.
Status internal_error(const std::string& detail);

}  // namespace utoserver
