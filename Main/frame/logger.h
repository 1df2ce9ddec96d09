#pragma once
// The text log offered to the modules: one dated file per process start.
#include <mutex>
#include <string>
#include "share/ilogger.h"

namespace uto {

class Logger : public share::ILogger {
public:
    Logger(const char* name, const char* dir);
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void set_file(FILE* stream) override;
    int set_level(int level) override;
    void log(int level, const char* format, int code, ...) override;
    std::string file_path() override;

    static constexpr int kLineCap = 1023;

private:
    void open_stream();  // called with the mutex held
    void close_owned();

    std::mutex mutex;  // modules log from worker threads
    FILE* file = nullptr;
    bool borrowed = false;
    int level = 4;
    std::string path;
};

}  // namespace uto
