/*
 * Relays TCP connections on loopback and spoils the chosen exchange on its way. One thread
 * accepts, and each connection gets a thread in relay(), which copies bytes both ways and applies
 * the fault where it would strike. The first bytes a client sends decide whether its connection
 * matches, and the atomic m_struck picks the one to spoil. The counters are atomic because the
 * relay threads write them while the test reads them. The destructor ends every thread before it
 * closes the listener.
 */
#include "faultyrelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cctype>
#include <chrono>
#include <cstring>

namespace {

// Gives a connected socket that the caller closes, or -1 when there is none.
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

FaultyRelay::FaultyRelay(int target_port, Fault fault, std::string request, int64_t at, std::string reply)
    : m_target(target_port),
      m_fault(fault),
      m_request(std::move(request)),
      m_at(at),
      m_reply(std::move(reply)) {
    // The address keeps port 0, so the system picks a free port and getsockname tells which. The
    // socket listens before the acceptor starts, so a client can connect as soon as the
    // constructor returns.
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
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

// The acceptor is joined first: after that nothing adds to m_relays while its threads are joined.
// The threads wake from poll within 100 ms to see m_stop, but one holding back an answer sleeps to
// its end first.
FaultyRelay::~FaultyRelay() {
    m_stop = true;
    m_acceptor.join();
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& t : m_relays) t.join();
    ::close(m_listener);
}

void FaultyRelay::accept_loop() {
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> guard(m_lock);
        m_relays.emplace_back([this, client] { relay(client); });
    }
}

// Owns `client` and closes it on every way out. The loop ends when either side closes, a send
// falls short, the fault calls for it or m_stop is set.
void FaultyRelay::relay(int client) {
    int server = connect_to(m_target);
    if (server < 0) {
        ::close(client);
        return;
    }
    bool first = true;
    bool open = false;  // a matching request not yet answered
    bool spoil = false;
    bool answered = false;
    std::chrono::steady_clock::time_point began;
    std::string head;  // shorten: the answer's head as it arrives
    int64_t upstream = 0;
    std::string start;  // the first bytes of the request, to match it
    char buffer[64 * 1024];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!m_stop) {
        if (::poll(fds, 2, 100) <= 0)
            continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // The match is settled on the first read alone, so m_request is compared with at most
            // its first 4096 bytes.
            if (first) {
                start.assign(buffer, static_cast<size_t>(std::min<ssize_t>(n, 4096)));
                const bool match = start.compare(0, m_request.size(), m_request) == 0;
                m_matching += match ? 1 : 0;
                if (match) {
                    open = true;
                    const int now = ++m_open_matching;
                    // Raises the maximum without a lock. A failed exchange reloads `most`, so the
                    // loop ends once this thread has stored `now` or another has stored as much or
                    // more.
                    for (int most = m_most_at_once;
                         now > most && !m_most_at_once.compare_exchange_weak(most, now);) {
                    }
                }
                // exchange() returns false to one caller only, so one matching connection is
                // spoilt. Testing `match` first keeps other requests from using up the fault.
                spoil = match && (!m_struck.exchange(true) || m_fault == Fault::slow);
                first = false;
                began = std::chrono::steady_clock::now();
            }
            // Reading on keeps the client's sends from blocking, while the server holds a
            // connection without a request.
            if (spoil && m_fault == Fault::stall) {
                continue;  // swallowed; the answer never comes
            }
            if (spoil && m_fault == Fault::answer) {
                // Answered here once; the rest of the request is swallowed.
                if (!answered)
                    ::send(client, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
                answered = true;
                continue;
            }
            // With m_at 100, 80 bytes already sent and 50 just read, 20 more go out before both
            // sockets close. A request of exactly m_at bytes passes uncut.
            if (spoil && m_fault == Fault::cut && upstream + n > m_at) {
                n = static_cast<ssize_t>(m_at - upstream);
                ::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                m_forwarded += n;
                break;  // both sides see the connection end mid-request
            }
            // `upstream` turns the request offset into a buffer index: m_at 100 after 64 bytes is
            // index 36. XOR with a nonzero value always changes the byte.
            if (spoil && m_fault == Fault::flip && upstream <= m_at && m_at < upstream + n) {
                buffer[m_at - upstream] ^= 0x5a;
            }
            if (::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
            upstream += n;
            m_forwarded += n;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || (spoil && m_fault == Fault::drop))
                break;  // the answer is lost with the connection
            // The time counts from the request's first bytes, so a server that took longer adds no
            // wait, and later pieces of the answer pass at once.
            if (spoil && (m_fault == Fault::delay || m_fault == Fault::slow))
                std::this_thread::sleep_until(began + std::chrono::milliseconds(m_at));
            // Answered from here on: counted off before the client can see it, so
            // that its next request never finds this one still counted.
            if (open) {
                --m_open_matching;
                open = false;
            }
            if (spoil && m_fault == Fault::shorten) {
                if (!shorten(client, head, buffer, static_cast<size_t>(n)))
                    break;
                continue;
            }
            if (::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
    }
    // The connection ended with no answer passed on, so its request is taken off the count here.
    if (open)
        --m_open_matching;
    ::close(server);
    ::close(client);
}

// Works in two stages told apart by m_body_left: while it is negative, bytes gather in `pending`
// until the head is whole; afterwards they are body. The field needs no lock, because only the one
// spoilt connection gets here.
bool FaultyRelay::shorten(int client, std::string& pending, const char* data, size_t size) {
    if (m_body_left < 0) {
        pending.append(data, size);
        const size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos)
            return true;
        // The head keeps its last line's CRLF, so each line in the loop below has an end to find.
        std::string head = pending.substr(0, end + 2);
        std::string body = pending.substr(end + 4);
        // Every header kept but the length and range, which now tell the shorter body.
        std::string kept;
        // A total of -1 means the answer had no Content-Range, and none is then written.
        int64_t first = 0, total = -1;
        for (size_t at = 0; at < head.size();) {
            const size_t eol = head.find("\r\n", at);
            const std::string line = head.substr(at, eol - at);
            at = eol + 2;
            std::string lower = line;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.rfind("content-range:", 0) == 0) {
                // "bytes FIRST-LAST/TOTAL"
                const size_t space = line.find("bytes ");
                first = std::stoll(line.substr(space + 6));
                total = std::stoll(line.substr(line.find('/') + 1));
            } else if (lower.rfind("content-length:", 0) != 0 && lower.rfind("connection:", 0) != 0) {
                kept += line + "\r\n";
            }
        }
        // With m_at 10, "bytes 100-199/500" becomes "bytes 100-109/500" with a length of 10. The
        // connection is announced as closing because relay() hangs up after the body.
        kept += "Content-Length: " + std::to_string(m_at) + "\r\nConnection: close\r\n";
        if (total >= 0)
            kept += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + m_at - 1) +
                    "/" + std::to_string(total) + "\r\n";
        kept += "\r\n";
        ::send(client, kept.data(), kept.size(), MSG_NOSIGNAL);
        m_body_left = m_at;
        pending.clear();
        // Body bytes that came along with the head take the second stage at once; m_body_left is
        // no longer negative, so the call goes one level deep.
        return body.empty() || shorten(client, pending, body.data(), body.size());
    }
    // With 10 bytes left and 64 at hand, 10 are sent and the result is false, which ends the
    // relay.
    const size_t n = static_cast<size_t>(std::min<int64_t>(m_body_left, static_cast<int64_t>(size)));
    ::send(client, data, n, MSG_NOSIGNAL);
    m_body_left -= static_cast<int64_t>(n);
    return m_body_left > 0;
}
