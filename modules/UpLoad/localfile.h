#pragma once
// A file opened for reading by byte ranges from several threads.
#include <cstdint>
#include <string>

namespace upload {

class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool open(const std::string& path);
    int fd() const { return m_fd; }
    int64_t size() const { return m_size; }
    // MD5 of [offset, offset + length), Base64 as Content-MD5 wants it; empty on a read error.
    std::string md5_base64(int64_t offset, int64_t length) const;

private:
    int m_fd = -1;
    int64_t m_size = 0;
};

}  // namespace upload
