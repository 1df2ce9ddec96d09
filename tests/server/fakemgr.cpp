/*
 * Looks up the profile's extra values and gathers formatted log lines under a lock.
 */
#include "fakemgr.h"
#include <cstdarg>
#include <cstdio>

std::string FakeAppData::others(const char* key) {
    // A null key is looked up as "", since a std::string cannot be built from null.
    auto it = other.find(key ? key : "");
    return it == other.end() ? std::string() : it->second;
}

void FakeLogger::log(int level, const char* format, int code, ...) {
    (void)level;
    (void)code;
    // Longer lines are cut to 4095 characters.
    char line[4096];
    va_list args;
    va_start(args, code);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text += line;
    m_text += "\n";
}

std::string FakeLogger::text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}
