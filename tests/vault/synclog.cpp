// Preloaded into a program by a test: writes the calls that make a file
// durable or move it into place to the file named by UTO_SYNC_LOG, one a line,
// in the order they happen ("fsync PATH", "rename FROM TO"). With
// UTO_SYNC_FAIL_DATA set, every fdatasync fails as a disk that lost the bytes
// would make it (EIO) while fsync goes on succeeding; with
// UTO_SYNC_FAIL_DATA_IN=FOLDER, only that of the files under FOLDER.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void log_line(const std::string& line) {
    const char* path = std::getenv("UTO_SYNC_LOG");
    if (!path)
        return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    ::close(fd);
}

std::string path_of(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : "?";
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    log_line("fsync " + path_of(fd));
    return result;
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    int result = real(fd);
    const std::string path = path_of(fd);
    log_line("fsync " + path);
    const char* folder = std::getenv("UTO_SYNC_FAIL_DATA_IN");
    if (std::getenv("UTO_SYNC_FAIL_DATA") || (folder && path.rfind(std::string(folder) + "/", 0) == 0)) {
        errno = EIO;
        result = -1;
    }
    return result;
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = real(from, to);
    if (result == 0)
        log_line(std::string("rename ") + from + " " + to);
    return result;
}
