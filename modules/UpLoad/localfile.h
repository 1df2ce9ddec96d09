#pragma once
// A file opened for reading by byte ranges from several threads. Everything an
// upload sends comes from this one descriptor, so a file made again under the
// same path while it uploads cannot mix into it.
#include <cstdint>
#include <functional>
#include <string>

namespace upload {

class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // False with the reason in `error` (for the user, with the path).
    bool open(const std::string& path, std::string& error);
    int fd() const { return m_fd; }
    int64_t size() const { return m_size; }
    // Reads [offset, offset + length) in blocks, handing each to `use`; false
    // with the reason in `error` on a read error or a short file, and false
    // with an empty `error` when `stop` turns true.
    bool read(int64_t offset, int64_t length, const std::function<void(const unsigned char*, size_t)>& use,
              std::string& error, const std::function<bool()>& stop = {}) const;
    // MD5 of a range, Base64 as Content-MD5 wants it, and the raw 16 bytes.
    bool md5(int64_t offset, int64_t length, std::string& base64_out, std::string& raw_out,
             std::string& error) const;
    // SHA-256 of the whole file, raw 32 bytes.
    bool sha256(std::string& raw_out, std::string& error, const std::function<bool()>& stop) const;

private:
    int m_fd = -1;
    int64_t m_size = 0;
    std::string m_path;
};

// The user's text for a failed read: `err` is an errno value, 0 for a file
// that ended before its size.
std::string read_failure(int err, const std::string& path);

}  // namespace upload
