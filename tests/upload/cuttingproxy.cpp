/*
 * Relays loopback TCP connections to a target port and breaks one upload partway, so that a
 * client's resume can be tested. One thread accepts connections and gives each its own relay
 * thread, which copies bytes both ways until a side closes, the cut falls or the destructor sets
 * the stop flag. The relays share the cut flag and the byte count, both atomic.
 */
#include "cuttingproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace {

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

CuttingProxy::CuttingProxy(int target_port, int64_t cut_after)
    : m_target(target_port), m_cut_after(cut_after) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one; getsockname reads it back before the
    // constructor returns.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listener, 16);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

CuttingProxy::~CuttingProxy() {
    m_stop = true;
    // The acceptor goes first: once it has ended, no relay can be added while the list is joined.
    m_acceptor.join();
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& t : m_relays) t.join();
    ::close(m_listener);
}

void CuttingProxy::accept_loop() {
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        // The 100 ms timeout lets the loop notice m_stop when no client connects.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> guard(m_lock);
        m_relays.emplace_back([this, client] { relay(client); });
    }
}

void CuttingProxy::relay(int client) {
    int server = connect_to(m_target);
    if (server < 0) {
        ::close(client);
        return;
    }
    bool first = true;
    bool cutting = false;
    int64_t upstream = 0;
    char buffer[64 * 1024];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!m_stop) {
        if (::poll(fds, 2, 100) <= 0)
            continue;
        // Hang-ups and errors also lead to recv, whose result then ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            if (first) {
                // Decided once per connection, from its first read; after a cut, later PATCH
                // connections pass whole.
                cutting = !m_cut_done && std::strncmp(buffer, "PATCH", 5) == 0;
                first = false;
            }
            // With a limit of 100000 and two full reads of 65536, the second is trimmed to 34464.
            // A request of exactly the limit is not cut.
            if (cutting && upstream + n > m_cut_after) {
                n = static_cast<ssize_t>(m_cut_after - upstream);
                ::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                m_forwarded += n;
                m_cut_done = true;
                break;  // both sides see the connection end mid-request
            }
            if (::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
            upstream += n;
            m_forwarded += n;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
    }
    ::close(server);
    ::close(client);
}
