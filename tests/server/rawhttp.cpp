/*
 * Speaks HTTP over a blocking loopback socket, leaving the request's bytes entirely to the caller.
 * Received bytes gather in m_pending, from which read_reply() cuts one reply at a time, so several
 * replies arriving together are not lost. A failed bind or connect leaves m_fd at -1, which
 * connected() and send() report as false.
 */
#include "rawhttp.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

RawConnection::RawConnection(int port, const char* from) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd >= 0 && from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        // The local port stays zero, so the system picks one and only the source address is fixed.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // A server that neither answers nor closes fails the test instead of hanging it.
    timeval limit{20, 0};
    if (m_fd >= 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

RawConnection::~RawConnection() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // The socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return; otherwise SIGPIPE could end the test program.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

size_t RawConnection::send_chunks(size_t total, size_t chunk_size) {
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", chunk_size);
    // The size goes in hexadecimal: 1024 gives "400", a line end, 1024 letters and a line end. No
    // closing zero-length chunk follows, so the body stays unfinished.
    const std::string chunk = head + std::string(chunk_size, 'x') + "\r\n";
    // Counts payload only, in whole chunks: a total of 2500 with chunks of 1024 sends 3072.
    // chunk_size must be above zero, or the count never grows.
    size_t sent = 0;
    while (sent < total && send(chunk)) sent += chunk_size;
    return sent;
}

std::string RawConnection::read_reply() {
    char buffer[65536];
    size_t head_end = std::string::npos;
    while ((head_end = m_pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        m_pending.append(buffer, static_cast<size_t>(n));
    }
    const std::string length = header_of(m_pending.substr(0, head_end + 4), "Content-Length");
    // The four bytes are the blank line that ends the head: a head_end of 100 and a length of 20
    // make 124 bytes. Without a Content-Length the reply counts as having no body.
    const size_t total = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
    while (m_pending.size() < total) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        m_pending.append(buffer, static_cast<size_t>(n));
    }
    const std::string reply = m_pending.substr(0, total);
    m_pending.erase(0, total);
    return reply;
}

bool RawConnection::closed_by_peer() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        // A reset is a close as well. When the receive limit runs out errno differs, and the
        // connection counts as still open.
        if (n < 0)
            return errno == ECONNRESET;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

int RawConnection::status_of(const std::string& reply) {
    // The code follows the nine characters compared: "HTTP/1.1 404 Not Found" gives 404, and an
    // empty reply gives -1.
    return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(reply.c_str() + 9) : -1;
}

std::string RawConnection::header_of(const std::string& reply, const std::string& name) {
    const size_t head_end = reply.find("\r\n\r\n");
    // The first line end closes the status line, so the search starts with the header after it.
    size_t at = reply.find("\r\n");
    while (at != std::string::npos && at < head_end) {
        const size_t next = reply.find("\r\n", at + 2);
        const std::string line = reply.substr(at + 2, next - at - 2);
        const size_t colon = line.find(':');
        // Equal lengths are checked first, which keeps name[i] below within range; letter case is
        // then ignored.
        if (colon == name.size()) {
            bool same = true;
            for (size_t i = 0; i < colon; ++i)
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            const size_t value = line.find_first_not_of(' ', colon + 1);
            if (same)
                return value == std::string::npos ? std::string() : line.substr(value);
        }
        at = next;
    }
    return {};
}
