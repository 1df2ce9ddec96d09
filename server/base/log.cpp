/*
 * Puts time, process name and message together into lines on standard error, and gives callers a
 * 500 status for faults.
 */
#include "log.h"
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace utoserver {

namespace {
// Empty, or already in its printed form with a space at the end.
std::string g_name;
}  // namespace

void set_log_name(const std::string& name) {
    g_name = name.empty() ? std::string() : "[" + name + "] ";
}

void log_line(const char* format, ...) {
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (localtime_r(&now, &parts))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
    // Longer messages are cut to 1023 characters; vsnprintf still ends them properly.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One call per line, so lines of concurrent requests do not interleave.
    std::fprintf(stderr, "%s %s%s\n", when, g_name.c_str(), text);
}

Status internal_error(const std::string& detail) {
    log_line("error: %s", detail.c_str());
    return fail(500, "服务器内部错误，请稍后重试");
}

}  // namespace utoserver
