#pragma once
// A request's own connection, for the byte paths that bypass the HTTP
// library's small pieces: a large upload body read straight into the block
// that is written, a large stored file sent by the kernel from the file to the
// socket. The library does not hand a handler its socket; the connection's two
// ends name it among the process's sockets.
#include <httplib.h>
#include <cstdint>
#include "filestore.h"

namespace utoserver {

// A body or file shorter than this goes through the library as before: the
// search for the socket and the setup would cost more than they save.
constexpr int64_t kDirectBytes = int64_t(256) << 10;

// The socket of the connection `req` came on; -1 when none has both its ends.
int connection_socket(const httplib::Request& req);

// The rest of a request body, read from its socket. Like the library it waits
// at most the read time-out for each piece; the body ends early when the
// sender falls silent that long or the connection closes or fails.
class SocketBody : public BodySource {
public:
    explicit SocketBody(int socket) : m_socket(socket) {}
    size_t read(char* data, size_t size) override;
    bool ended() const { return m_ended; }

private:
    int m_socket;
    bool m_ended = false;
};

// Sends `count` bytes of `file` from `offset` on `socket`, from the page cache
// without passing through this process; like the library it waits at most the
// write time-out for the receiver to take more. False when not all were sent.
bool send_file(int socket, int file, int64_t offset, int64_t count);

}  // namespace utoserver
