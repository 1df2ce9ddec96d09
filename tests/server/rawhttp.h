#pragma once
// HTTP requests written byte by byte on a socket of their own, for requests a
// client library would not send: bodies that never end, bodies cut short,
// many requests on one connection.
#include <string>

class RawConnection {
public:
    // From `from` (a loopback address such as "127.0.0.2"), when given.
    explicit RawConnection(int port, const char* from = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    // False once the peer no longer takes bytes.
    bool send(const std::string& bytes);
    // Sends chunks of `chunk_size` bytes until `total` bytes went or the peer stopped taking them;
    // returns the bytes sent.
    size_t send_chunks(size_t total, size_t chunk_size);
    // One whole reply (head and, by its Content-Length, body); empty when none came.
    std::string read_reply();
    // True when the peer closed the connection (waits up to a few seconds, never forever).
    bool closed_by_peer();

    static int status_of(const std::string& reply);
    static std::string header_of(const std::string& reply, const std::string& name);

private:
    int m_fd = -1;
    std::string m_pending;
};
