#pragma once
// A request's own connection, for the byte paths that bypass the HTTP
// library's small pieces: a large upload body read straight into the block
// that is written, a large stored file sent by the kernel from the file to the
// socket. The library does not hand a handler its socket; the connection's two
// ends name it among the process's sockets.
#include <httplib.h>
#include <cstdint>
#include "bodysource.h"

namespace utoserver {

// A body or file shorter than this goes through the library as before: the
// search for the socket and the setup would cost more than they save.
constexpr int64_t kDirectBytes = int64_t(256) << 10;

// The socket of the connection `req` came on; -1 when none has both its ends.
int connection_socket(const httplib::Request& req);

// The rest of a request body, read from its socket. Like the library it waits
// at most the read time-out for each piece; the body ends early when the
// sender falls silent that long or the connection closes or fails.
// Bytes are moved to a file through a pipe of the request's own, in the kernel.
class SocketBody : public BodySource {
public:
    explicit SocketBody(int socket);
    ~SocketBody() override;
    SocketBody(const SocketBody&) = delete;
    SocketBody& operator=(const SocketBody&) = delete;
    size_t read(char* data, size_t size) override;
    bool ended() const override { return m_ended; }
    bool can_move() override;
    size_t move_to(int fd, size_t size) override;

private:
    // Waits for more of the body; false (and the body ended) after the read time-out.
    bool wait();

    int m_socket;
    int m_flags;  // the socket's own, given back at the end
    int m_pipe[2] = {-1, -1};
    bool m_ended = false;
};

// Sends `count` bytes of `file` from `offset` on `socket`, from the page cache
// without passing through this process; like the library it waits at most the
// write time-out for the receiver to take more. False when not all were sent.
bool send_file(int socket, int file, int64_t offset, int64_t count);

}  // namespace utoserver
