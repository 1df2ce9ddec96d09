#pragma once
// A reply as a route makes it: a status, header fields and one of three kinds
// of body: text held in memory, a range of a stored file that the kernel sends
// from the page cache, or bytes a route writes as it reads them from elsewhere.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace utoserver {

// Where a route writes a streamed body; false once the peer takes no more.
using ReplyWriter = std::function<bool(const char* data, size_t size)>;

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    // A file's bytes [file_offset, file_offset + length) when `file` is set.
    std::shared_ptr<int> file;
    int64_t file_offset = 0;
    // The length of a file's or a streamed body (Content-Length).
    int64_t length = 0;
    // Writes a streamed body of `length` bytes; false when it could not.
    std::function<bool(const ReplyWriter&)> stream;
    // The connection ends after this reply.
    bool close = false;

    // Replaces a field (or adds it).
    void set(const std::string& name, const std::string& value);
    std::string header(const std::string& name) const;
    void erase(const std::string& name);
    // A text body of this type.
    void content(std::string text, const std::string& type);
    // A plain text reply.
    void text(int status, std::string text);
    // Sends the file descriptor's bytes; the reply owns and closes it.
    void send_file(int fd, int64_t offset, int64_t count, const std::string& type);
};

}  // namespace utoserver
