#include "connectionsocket.h"
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include "bounds.h"

namespace utoserver {

namespace {

// The address and port of one end, written as the HTTP library writes the request's.
bool end_of(int fd, bool peer, std::string& address, int& port) {
    sockaddr_storage name{};
    socklen_t size = sizeof name;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&name), &size)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &size);
    if (got != 0 || (name.ss_family != AF_INET && name.ss_family != AF_INET6))
        return false;
    port = ntohs(name.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(name).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(name).sin6_port);
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&name), size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return false;
    address = host;
    return true;
}

// Waits until the socket can be read (POLLIN) or written (POLLOUT); false after `seconds` without.
bool wait_for(int socket, short events, int seconds) {
    pollfd one{socket, events, 0};
    for (;;) {
        const int ready = ::poll(&one, 1, seconds * 1000);
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

}  // namespace

int connection_socket(const httplib::Request& req) {
    if (req.local_port <= 0 || req.remote_port <= 0)
        return -1;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds))
            continue;
        // A TCP connection is the only socket with both these ends.
        std::string address;
        int port = 0;
        if (end_of(int(fd), false, address, port) && port == req.local_port && address == req.local_addr &&
            end_of(int(fd), true, address, port) && port == req.remote_port && address == req.remote_addr) {
            found = int(fd);
            break;
        }
    }
    ::closedir(fds);
    return found;
}

SocketBody::SocketBody(int socket) : m_socket(socket), m_flags(::fcntl(socket, F_GETFL)) {
    // Without blocking, so that a silent sender is noticed: the library waits
    // for each piece the same way.
    if (m_flags >= 0 && ::fcntl(m_socket, F_SETFL, m_flags | O_NONBLOCK) != 0)
        m_flags = -1;
}

bool SocketBody::can_move() {
    if (m_pipe[0] >= 0)
        return true;
    if (m_flags < 0 || ::pipe2(m_pipe, O_CLOEXEC) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return false;
    }
    // A larger pipe moves more at a time; past the user's share of pipe memory it stays small.
    ::fcntl(m_pipe[1], F_SETPIPE_SZ, 1 << 20);
    return true;
}

SocketBody::~SocketBody() {
    if (m_pipe[0] >= 0) {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    if (m_flags >= 0)
        ::fcntl(m_socket, F_SETFL, m_flags);
}

bool SocketBody::wait() {
    m_ended = m_ended || !wait_for(m_socket, POLLIN, kReadTimeoutSeconds);
    return !m_ended;
}

size_t SocketBody::read(char* data, size_t size) {
    while (!m_ended && size > 0) {
        const ssize_t got = ::recv(m_socket, data, size, MSG_DONTWAIT);
        if (got > 0)
            return static_cast<size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait())
            continue;
        m_ended = true;
    }
    return 0;
}

size_t SocketBody::move_to(int fd, size_t size) {
    size_t moved = 0;
    while (!m_ended && moved < size) {
        // The pipe is empty here: nothing came means the socket has nothing now.
        const ssize_t in = ::splice(m_socket, nullptr, m_pipe[1], nullptr, size - moved, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (in < 0 && errno == EINTR)
            continue;
        if (in < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait();
            continue;
        }
        if (in <= 0) {
            m_ended = true;
            break;
        }
        // Bytes the file does not take are lost with the pipe: the caller gives up the body.
        for (ssize_t left = in; left > 0;) {
            const ssize_t out = ::splice(m_pipe[0], nullptr, fd, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
            if (out < 0 && errno == EINTR)
                continue;
            if (out <= 0)
                return moved;
            left -= out;
            moved += static_cast<size_t>(out);
        }
    }
    return moved;
}

bool send_file(int socket, int file, int64_t offset, int64_t count) {
    // Without blocking, so that a receiver who stops reading is noticed: the
    // library's own writes wait for the socket the same way.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    off_t at = static_cast<off_t>(offset);
    const off_t end = at + static_cast<off_t>(count);
    bool ok = true;
    while (ok && at < end) {
        // In pieces the size of a ssize_t answer, whatever the file's size.
        const size_t piece = static_cast<size_t>(std::min<off_t>(end - at, off_t(1) << 30));
        const ssize_t sent = ::sendfile(socket, file, &at, piece);
        if (sent > 0 || (sent < 0 && errno == EINTR))
            continue;
        // Nothing sent and no error: the file ended before the count.
        ok = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(socket, POLLOUT, kWriteTimeoutSeconds);
    }
    ::fcntl(socket, F_SETFL, flags);
    return ok;
}

}  // namespace utoserver
