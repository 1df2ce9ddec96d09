/*
 * Writes timestamped lines to a log file that is opened only when the first line passes the level
 * test. The constructor merely settles the path; when the path is empty or cannot be opened, lines
 * go to standard error. One mutex covers the stream, its ownership flag and the level, so lines
 * from several threads do not mix.
 */
#include "frame/logger.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <QDir>

namespace uto {

namespace {

std::string local_time(const char* format, time_t when = ::time(nullptr)) {
    struct tm parts {};
    localtime_r(&when, &parts);
    char text[64] = {0};
    strftime(text, sizeof text, format, &parts);
    return text;
}

// A cut line must not end inside a UTF-8 sequence.
size_t utf8_boundary(const char* text, size_t length) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

}  // namespace

// With a folder given, the name carries the date. If that folder cannot be created, `path` stays
// empty.
Logger::Logger(const char* name, const char* dir) {
    const std::string base = name ? name : "";
    if (dir && *dir) {
        QDir folder(QString::fromLocal8Bit(dir));
        if (folder.exists() || QDir().mkdir(folder.path()))
            path = std::string(dir) + "/" + base + local_time("%Y-%m-%d") + "_uto.log";
        return;
    }
    if (QDir("log").exists() || QDir().mkdir("log"))
        path = "log/" + base + "_uto.log";
    else
        path = base + "_uto.log";
}

Logger::~Logger() {
    std::lock_guard<std::mutex> lock(mutex);
    if (file)
        fputs("\n", file);
    close_owned();
    file = stderr;
    borrowed = true;
}

// The caller holds the mutex. A borrowed stream is only let go, never closed, since it belongs to
// someone else.
void Logger::close_owned() {
    if (file && !borrowed)
        fclose(file);
    file = nullptr;
}

// The inner block releases the mutex before set_level() locks it again; the mutex is not
// recursive, so holding it would deadlock.
void Logger::set_file(FILE* stream) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        close_owned();
        file = stream;
        borrowed = true;
    }
    set_level(stream ? 1 : 0);
}

int Logger::set_level(int value) {
    std::lock_guard<std::mutex> lock(mutex);
    level = value;
    return value;
}

void Logger::open_stream() {
    file = path.empty() ? nullptr : fopen(path.c_str(), "a+");
    borrowed = file == nullptr;
    if (!file)
        file = stderr;
    fprintf(file, "------------------------- %s\n", local_time("%Y-%m-%d %H:%M:%S  ").c_str());
}

void Logger::log(int entry_level, const char* format, int code, ...) {
    std::lock_guard<std::mutex> lock(mutex);
    // Larger numbers are less important: at the initial level 4, an entry of level 5 is dropped.
    if (entry_level > level || !format)
        return;
    if (!file)
        open_stream();
    // Formatted into room to spare, so a cut can step back to a whole character.
    char line[2 * (kLineCap + 1)];
    int used = snprintf(line, sizeof line, "%s[%d] ", local_time("%Y-%m-%d %H:%M:%S  ").c_str(), code);
    if (used < 0)
        return;
    va_list args;
    va_start(args, code);
    vsnprintf(line + used, sizeof line - static_cast<size_t>(used), format, args);
    va_end(args);
    size_t length = strnlen(line, sizeof line - 1);
    // A line keeps at most 1023 bytes before its newline. If the cut falls on the last byte of a
    // three-byte character, it moves back two bytes and drops that character whole.
    if (length > kLineCap)
        length = utf8_boundary(line, kLineCap);
    // The newline takes the place of the terminating NUL, hence length + 1 bytes are written.
    line[length] = '\n';
    fwrite(line, 1, length + 1, file);
    fflush(file);
}

std::string Logger::file_path() {
    return path;
}

}  // namespace uto
