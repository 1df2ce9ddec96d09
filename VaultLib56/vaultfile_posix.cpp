#include "vaultfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

namespace uto::vault {

namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string random_tag() {
    unsigned char bytes[6];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    for (unsigned char b : bytes) {
        tag += digits[b >> 4];
        tag += digits[b & 15];
    }
    return tag;
}

}  // namespace

File::~File() {
    close();
}

bool File::fail(const std::string& what) {
    const int code = errno;
    m_error = what + " '" + (m_shown.empty() ? m_path : m_shown) + "': " + std::strerror(code);
    return false;
}

bool File::open_read(const std::string& path) {
    close();
    m_path = path;
    m_shown.clear();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return fail("cannot open input file");
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        errno = EINVAL;
        m_error = "input '" + path + "' is not a regular file";
        return false;
    }
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool File::create_beside(const std::string& target) {
    close();
    const std::string folder = folder_of(target);
    m_shown.clear();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string tag = random_tag();
        m_path = folder + "/." + name_of(target) + "." + tag + ".part";
        if (tag.empty())
            break;
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_shown = target;
            return true;
        }
        if (errno != EEXIST) {
            m_path = folder;
            return fail("cannot write output in folder");
        }
    }
    m_path = folder;
    return fail("cannot create a temporary file in folder");
}

bool File::close() {
    if (m_fd < 0)
        return true;
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0 || errno == EINTR || fail("cannot write output");
}

bool File::size(uint64_t& bytes) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail("cannot read the size of");
    bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::read_at(uint64_t offset, void* buf, size_t len, size_t& got) {
    got = 0;
    auto* p = static_cast<unsigned char*>(buf);
    while (got < len) {
        const ssize_t n = ::pread(m_fd, p + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot read");
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool File::write_all(const void* buf, size_t len) {
    const auto* p = static_cast<const unsigned char*>(buf);
    while (len > 0) {
        const ssize_t n = ::write(m_fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno == ENOSPC ? "disk full, cannot write output" : "cannot write output");
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool File::reserve(uint64_t bytes) {
#if defined(__linux__)
    if (bytes > 0 && ::fallocate(m_fd, 0, 0, static_cast<off_t>(bytes)) != 0 && errno == ENOSPC)
        return fail("disk full, cannot write output");
#else
    (void)bytes;
#endif
    return true;
}

bool rename_over(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = "cannot move the finished file onto '" + to + "': " + std::strerror(errno);
    return false;
}

void remove_file(const std::string& path) {
    ::unlink(path.c_str());
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace uto::vault
