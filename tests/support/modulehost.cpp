#include "modulehost.h"

#include <QLibrary>
#include <cstdarg>
#include <cstdio>

std::string FakeAppData::others(const char* key) {
    // A std::string cannot be built from a null pointer, so a null key is looked up as an empty
    // one.
    auto it = other.find(key ? key : "");
    return it == other.end() ? std::string() : it->second;
}

void FakeLogger::log(int level, const char* format, int code, ...) {
    (void)level;
    (void)code;
    char line[4096];
    va_list args;
    va_start(args, code);
    // Writes at most 4095 characters and the terminator; a longer line is cut.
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

bool MemoryConfig::set_value(const char* key, const QVariant& value) {
    m_values[key] = value;
    return true;
}

QVariant MemoryConfig::value(const char* key) {
    auto it = m_values.find(key);
    return it == m_values.end() ? QVariant() : it->second;
}

share::IBase* FakeMgr::find_module(const std::string& name) {
    auto it = modules.find(name);
    return it == modules.end() ? nullptr : it->second;
}

get_uto_module_fn module_entry(const QString& library_file, QString& error) {
    // The destructor of QLibrary does not unload, so the returned pointer stays usable after this
    // local is gone.
    QLibrary library(qEnvironmentVariable("UTO_BIN_DIR") + "/" + library_file);
    if (!library.load()) {
        error = library.errorString();
        return nullptr;
    }
    auto entry = reinterpret_cast<get_uto_module_fn>(library.resolve(UTO_MODULE_ENTRY));
    if (!entry)
        error = "no entry point";
    return entry;
}
