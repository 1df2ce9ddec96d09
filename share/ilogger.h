#pragma once
#include <cstdio>
#include <string>

namespace share {

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void set_file(FILE* stream) = 0;
    virtual int set_level(int level) = 0;
    // printf-style entry; written when level <= the threshold.
    virtual void log(int level, const char* format, int code, ...) = 0;
    virtual std::string file_path() = 0;
};

}  // namespace share
