/*
 * Carries one client connection through its requests: find and parse a head, plan a route, run the
 * handler, write the reply, then read the next head or linger and close. Socket steps run as
 * callbacks on the socket's executor, while admission, handlers and streamed bodies or replies run
 * on a worker and may wait there. The two sides hand over by posting to each other and then stop,
 * so request, reply and input buffer are shared without a lock. Pending callbacks hold a shared
 * pointer that keeps the connection alive. The next request starts where the body ends, which
 * m_remaining or the chunk parser tells.
 */
#include "connection.h"
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include "bounds.h"
#include "servercore.h"

namespace utoserver {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Reads from the socket take up to this much at a time: a little at first,
// twice as much after each read that filled what it was given, so that a slow
// client's connection holds a small buffer and a fast one reads in large pieces.
constexpr size_t kFirstRead = size_t(2) << 10;
constexpr size_t kReadPiece = size_t(64) << 10;
// After a reply that ends the connection, what the client still sends is read
// and dropped for this long (or this much), so that its reply is not lost to
// a reset, then the connection closes.
constexpr int kLingerSeconds = 2;
constexpr size_t kLingerBytes = size_t(1) << 20;

// Waits until the socket can be read or written; false after `seconds` without.
bool wait_for(int socket, short events, int seconds) {
    pollfd one{socket, events, 0};
    // Fixed before the loop, so a poll interrupted by a signal goes on with the time left and not
    // with the full wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&one, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        // A hang-up alone still counts as ready, so that the caller's next call on the socket
        // finds the end itself. A timeout, POLLERR or POLLNVAL gives false.
        if (ready >= 0 || errno != EINTR)
            return ready > 0 && !(one.revents & (POLLERR | POLLNVAL));
    }
}

// Writes all of it from a worker, waiting at most the stall time for each piece.
bool write_all(int socket, const char* data, size_t size) {
    while (size > 0) {
        // MSG_DONTWAIT makes a full socket buffer show as EAGAIN, so the wait below can have a
        // limit; MSG_NOSIGNAL turns a peer that has gone into an error instead of SIGPIPE.
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            wait_for(socket, POLLOUT, kReplyStallSeconds))
            continue;
        return false;
    }
    return true;
}

// The pointer stays valid and null-terminated because Beast's reason texts are string literals.
const char* reason_of(int status) {
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return reason == "<unknown-status>" ? "Status" : reason.data();
}

bool ieq(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Serves a body already in memory, empty when the route drops it. It keeps a reference, so the
// string must outlive it; run_handler passes m_collected, which does not change while the handler
// runs.
class TextBody : public Body {
public:
    explicit TextBody(const std::string& text) : m_text(text) {}
    size_t read(char* data, size_t size) override {
        const size_t n = std::min(size, m_text.size() - m_at);
        std::memcpy(data, m_text.data() + m_at, n);
        m_at += n;
        return n;
    }
    bool ended() const override { return false; }
    const std::string& text() const override { return m_text; }
    // Speaks of the text held here. Bytes of a dropped body may still be on the connection, which
    // is why run_handler asks body_done() instead.
    bool complete() const override { return true; }
    int64_t announced() const override { return static_cast<int64_t>(m_text.size()); }

private:
    const std::string& m_text;
    size_t m_at = 0;
};

}  // namespace

// The body of a request read by its handler on a worker thread, from the
// connection's buffer and then its socket; no other step of the connection
// runs meanwhile. A body with a length can go from the socket to a file in
// the kernel (through a pipe of its own), never passing through this process.
class StreamedBody : public Body {
public:
    explicit StreamedBody(Connection& connection)
        : m_c(connection), m_socket(connection.m_socket.native_handle()) {}
    ~StreamedBody() override {
        if (m_pipe[0] >= 0) {
            ::close(m_pipe[0]);
            ::close(m_pipe[1]);
        }
    }
    StreamedBody(const StreamedBody&) = delete;
    StreamedBody& operator=(const StreamedBody&) = delete;

    // Bytes already buffered come first in the stream, so they are handed out before the socket is
    // read. A result of 0 can mean the end of the body, a stall, a lost connection or broken
    // chunks; complete() tells the first from the rest.
    size_t read(char* data, size_t size) override {
        if (size == 0 || !start())
            return 0;
        while (!m_ended && !m_c.body_done()) {
            if (m_c.m_in.size() > 0) {
                const size_t got = m_c.take_buffered(data, size);
                if (m_c.m_body_broken)
                    break;
                if (got > 0)
                    return got;
                // The last chunk's framing can be taken without giving a byte of body. Nothing
                // more may be read then, as what follows belongs to the next request.
                if (m_c.body_done())
                    return 0;
            }
            // A body with a length is read straight into the caller's memory.
            if (!m_c.m_request.chunked && m_c.m_in.size() == 0) {
                // Limited to m_remaining so that the next request's bytes stay in the socket: with
                // 100 left and room for 4096, at most 100 are read.
                const ssize_t got = receive(data, std::min<uint64_t>(size, m_c.m_remaining));
                if (got > 0) {
                    m_c.m_remaining -= static_cast<uint64_t>(got);
                    return static_cast<size_t>(got);
                }
                // receive gives 0 only once m_ended is set, so the loop ends here.
                continue;
            }
            if (m_c.m_in.size() > kMaxHeadBytes) {
                m_c.m_body_broken = true;  // a chunk's line without end
                break;
            }
            // Chunks pass through m_in because their framing has to be parsed out; what follows
            // the last one stays there for the next head.
            auto room = m_c.m_in.prepare(kReadPiece);
            const ssize_t got = receive(static_cast<char*>(room.data()), room.size());
            if (got > 0)
                m_c.m_in.commit(static_cast<size_t>(got));
        }
        m_ended = true;
        return 0;
    }
    bool ended() const override { return m_ended || m_c.m_body_broken; }
    // Must have returned true before move_to is called: it makes the pipe and, through start(),
    // sends the 100 Continue. Chunked bodies are refused, as their framing would end up in the
    // file.
    bool can_move() override {
        if (m_c.m_request.chunked || !start())
            return false;
        if (m_pipe[0] >= 0)
            return true;
        if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
            // The destructor tells an open pipe by m_pipe[0], so a failed call leaves both at -1.
            m_pipe[0] = m_pipe[1] = -1;
            return false;
        }
        // A larger pipe moves more at a time; past the user's share of pipe memory it stays small.
        ::fcntl(m_pipe[1], F_SETPIPE_SZ, 1 << 20);
        return true;
    }
    size_t move_to(int fd, size_t size) override {
        size_t moved = 0;
        // Never more than the body still has, so no byte of a following request reaches the file.
        size = static_cast<size_t>(std::min<uint64_t>(size, m_c.m_remaining));
        // What came with the head is written first.
        while (moved < size && m_c.m_in.size() > 0) {
            const size_t n = std::min(size - moved, m_c.m_in.size());
            const ssize_t out = ::write(fd, m_c.m_in.data().data(), n);
            if (out < 0 && errno == EINTR)
                continue;
            if (out <= 0)
                return moved;
            // After a short write only the written bytes leave m_in and m_remaining; the next turn
            // goes on with the rest.
            m_c.m_in.consume(static_cast<size_t>(out));
            m_c.m_remaining -= static_cast<uint64_t>(out);
            moved += static_cast<size_t>(out);
        }
        while (!m_ended && moved < size) {
            // The pipe is empty here: nothing came means the socket has nothing now.
            const ssize_t in = ::splice(m_socket, nullptr, m_pipe[1], nullptr, size - moved,
                                        SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (in < 0 && errno == EINTR)
                continue;
            if (in < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_ended = !wait_for(m_socket, POLLIN, kBodyStallSeconds);
                continue;
            }
            // 0 means that the client closed its sending side with body bytes still due; like an
            // error, it ends the body.
            if (in <= 0) {
                m_ended = true;
                break;
            }
            // Counts what left the socket, while moved counts what reached the file. If 65536
            // bytes enter the pipe and the file takes 40000 before an error, m_remaining falls by
            // 65536 and moved grows by 40000.
            m_c.m_remaining -= static_cast<uint64_t>(in);
            // Bytes the file does not take are lost with the pipe: the caller gives up the body.
            for (ssize_t left = in; left > 0;) {
                const ssize_t out =
                    ::splice(m_pipe[0], nullptr, fd, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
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
    const std::string& text() const override { return m_none; }
    // Asks the connection and not m_ended, which read() also sets after a body that came whole.
    bool complete() const override { return m_c.body_done() && !m_c.m_body_broken; }
    int64_t announced() const override {
        return m_c.m_request.chunked ? -1 : static_cast<int64_t>(m_c.m_request.length.value_or(0));
    }

private:
    // The client that waits for leave to send its body gets it with the first read.
    bool start() {
        // A client that did not get its 100 Continue may never send the body, so a failed write
        // ends it at once instead of waiting out the stall time.
        if (!m_c.send_continue())
            m_ended = true;
        return !m_ended;
    }
    // Some bytes from the socket, waiting at most the stall time; 0 once the body ended.
    ssize_t receive(char* data, size_t size) {
        while (!m_ended) {
            const ssize_t got = ::recv(m_socket, data, size, MSG_DONTWAIT);
            if (got > 0)
                return got;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                wait_for(m_socket, POLLIN, kBodyStallSeconds))
                continue;
            m_ended = true;
        }
        return 0;
    }

    Connection& m_c;
    int m_socket;
    int m_pipe[2] = {-1, -1};
    bool m_ended = false;
    std::string m_none;
};

Connection::Connection(HttpServer::Core& core, net::ip::tcp::socket socket)
    : m_core(core), m_socket(std::move(socket)), m_timer(m_socket.get_executor()) {
    // Lowered in the destructor, which runs when the last callback holding the object is gone, so
    // this counts live objects and not open sockets.
    ++m_core.connections;
}

Connection::~Connection() {
    --m_core.connections;
}

// The object must already be owned by a shared_ptr, because arm() and the reads call
// shared_from_this(); the constructor could not do this work.
void Connection::start() {
    error_code ec;
    m_socket.set_option(net::ip::tcp::no_delay(true), ec);
    // The kernel's calls (sendfile, splice) must never block an event thread.
    m_socket.native_non_blocking(true, ec);
    if (ec)
        return close();
    read_head();
}

void Connection::arm(int seconds) {
    // A new expiry cancels the pending wait, whose callback then gets an error and does nothing.
    // One timer can thus serve the idle, head, body, reply and linger limits in turn.
    m_timer.expires_after(std::chrono::seconds(seconds));
    m_timer.async_wait([self = shared_from_this()](const error_code& ec) {
        if (!ec)
            self->close();
    });
}

void Connection::disarm() {
    m_timer.cancel();
}

void Connection::close() {
    // Closing cancels the pending operations, and their callbacks call close() again with an
    // error.
    if (m_closed)
        return;
    m_closed = true;
    error_code ignored;
    m_timer.cancel();
    m_socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

// Resets what belongs to one request but keeps m_in, which may already hold the next request of a
// client that did not wait for the reply.
void Connection::read_head() {
    m_request = Request();
    m_reply = Reply();
    m_route = nullptr;
    m_collected.clear();
    // clear() alone keeps the capacity, so a connection would hold the memory of its largest body
    // while idle.
    m_collected.shrink_to_fit();
    m_parser = std::make_unique<RequestParser>(m_request);
    m_scan = HeadScan();
    m_remaining = 0;
    m_body_broken = false;
    m_continue_sent = false;
    // A connection that waits holds no more than its next head needs.
    if (m_in.size() == 0) {
        m_in.shrink_to_fit();
        m_read_size = kFirstRead;
    }
    // Empty lines before a request are passed over (RFC 9112, 2.2).
    while (m_in.size() >= 2 && std::memcmp(m_in.data().data(), "\r\n", 2) == 0) m_in.consume(2);
    // Bytes already here start the head's time limit at once; an empty buffer gets the idle limit
    // until the first byte comes.
    m_head_started = m_in.size() > 0;
    arm(m_head_started ? kHeadSeconds : kIdleSeconds);
    look_for_head();
}

void Connection::look_for_head() {
    // Fetched anew on each call, since making room for a read may move the buffer's memory.
    const char* data = static_cast<const char*>(m_in.data().data());
    switch (m_scan.feed(data, std::min(m_in.size(), kMaxHeadBytes))) {
        case HeadScan::Done:
            return take_head(m_scan.end());
        case HeadScan::Malformed:
            return refuse_head(400, "malformed request head");
        case HeadScan::TooLarge:
            return refuse_head(431, "request head too large");
        case HeadScan::More:
            break;
    }
    m_socket.async_read_some(next_read(), [self = shared_from_this()](const error_code& ec, size_t n) {
        if (ec)
            return self->close();
        self->m_in.commit(n);
        if (!self->m_head_started) {
            // The whole head must come within its time from its first byte.
            self->m_head_started = true;
            while (self->m_in.size() >= 2 && std::memcmp(self->m_in.data().data(), "\r\n", 2) == 0)
                self->m_in.consume(2);
            // Empty lines may have been dropped from the front, so the scan begins afresh on what
            // is left.
            self->m_scan = HeadScan();
            self->arm(kHeadSeconds);
        }
        self->look_for_head();
    });
}

void Connection::refuse_head(int status, const char* text) {
    disarm();
    m_reply = Reply();
    m_reply.text(status, text);
    // After a refused head it is not known where another request would start, so nothing more is
    // read as one.
    m_reply.close = true;
    m_close = true;
    write_reply();
}

void Connection::take_head(size_t end) {
    error_code ec;
    // With eager off the parser stops after the head, and the body stays in m_in for its reader.
    // It is turned on again below so that one put() can go through a chunk's framing and its data.
    m_parser->eager(false);
    const size_t used = m_parser->put(net::const_buffer(m_in.data().data(), end), ec);
    if (ec == http::error::header_limit)
        return refuse_head(431, "request head too large");
    // The scanner and the parser must agree on where the head ends, else body bytes could be taken
    // for head or the reverse.
    if (ec || used != end || !m_parser->is_header_done())
        return refuse_head(400, "malformed request head");
    m_in.consume(end);
    Request& req = m_request;
    if (const char* refused = check_framing(*m_parser, req))
        return refuse_head(400, refused);
    // Stays 0 for chunks, whose end the parser finds; body_done() asks the one that applies.
    m_remaining = req.chunked ? 0 : req.length.value_or(0);
    m_close = !m_parser->keep_alive();
    m_parser->eager(true);

    const std::string peer = normal_address(m_socket.remote_endpoint(ec).address().to_string());
    // A peer that has already gone has no remote endpoint; its address is left empty instead of
    // taking the text of a default one.
    req.peer = ec ? std::string() : peer;
    req.client = m_core.proxies->client(req.peer, req.header_list("X-Forwarded-For"));
    // The field is heeded only from a peer that trusted() accepts, since a client can write it
    // too. Values other than http and https leave the scheme unchanged.
    if (m_core.proxies->trusted(req.peer)) {
        const std::string proto = req.header("X-Forwarded-Proto");
        if (ieq(proto, "https") || ieq(proto, "http"))
            req.scheme = ieq(proto, "https") ? "https" : "http";
    }
    req.host = req.header("Host");
    std::transform(req.host.begin(), req.host.end(), req.host.begin(),
                   [](unsigned char c) { return std::tolower(c); });

    // From here a worker may use the connection. A timer left running could close the socket under
    // it from an event thread.
    disarm();
    m_route = m_core.plan(req, m_reply);
    if (!m_route)
        return after_handler(body_done());
    if (!m_route->admit)
        return admitted();
    // Asked before the body is collected or a 100 Continue is sent, so a client that waits for
    // leave is refused without uploading. The answer is posted back because the socket and timer
    // are used on that executor.
    m_core.workers.post([self = shared_from_this()] {
        const bool ok = self->m_core.admit(*self->m_route, self->m_request, self->m_reply);
        net::post(self->m_socket.get_executor(), [self, ok] {
            if (ok)
                self->admitted();
            else
                self->after_handler(self->body_done());
        });
    });
}

void Connection::admitted() {
    switch (m_route->use) {
        case HttpServer::BodyUse::Collect:
            if (!send_continue())
                return close();
            // Capturing plain this is enough: collect() calls the function before it returns, or
            // keeps it in a read callback that also holds the shared pointer.
            return collect(m_route->limit, true, [this](bool within) {
                if (!within) {
                    // False comes both for a body over the limit and for one that cannot be
                    // parsed; m_body_broken tells which.
                    m_core.refuse(m_request, m_reply, m_body_broken ? 400 : 413,
                                  m_body_broken ? "请求格式错误" : "请求内容过大",
                                  m_body_broken ? "malformed body" : "body too large");
                    m_reply.close = true;
                    return write_reply();
                }
                run_handler();
            });
        // A dropped body is still unread when the handler runs; after_handler deals with it before
        // the reply is written.
        case HttpServer::BodyUse::Drop:
        case HttpServer::BodyUse::Stream:
            return run_handler();
    }
}

// Returns how many body bytes were put in dest. For chunks 0 can mean the end or just framing so
// far, so callers must also look at body_done().
size_t Connection::take_buffered(char* dest, size_t room) {
    if (!m_request.chunked) {
        // With room for 4096, 500 bytes buffered and 120 remaining, 120 are taken; the other 380
        // belong to the next request.
        const size_t n = static_cast<size_t>(std::min<uint64_t>({room, m_in.size(), m_remaining}));
        std::memcpy(dest, m_in.data().data(), n);
        m_in.consume(n);
        m_remaining -= n;
        return n;
    }
    if (m_parser->is_done())
        return 0;
    m_parser->body_into(dest, room);
    error_code ec;
    const size_t used = m_parser->put(m_in.data(), ec);
    m_in.consume(used);
    // need_more means that a chunk is not whole yet, need_buffer that dest is full. Both are
    // ordinary stops, and the next call goes on from there.
    if (ec && ec != http::error::need_more && ec != http::error::need_buffer)
        m_body_broken = true;
    return m_parser->body_got();
}

bool Connection::body_done() const {
    if (m_request.chunked)
        return m_parser->is_done();
    return m_remaining == 0;
}

bool Connection::send_continue() {
    if (!m_request.expects_continue || m_continue_sent || body_done())
        return true;
    // Set before the write, so the interim reply is tried at most once per request even if it
    // fails.
    m_continue_sent = true;
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    // The size less one leaves out the literal's closing null byte.
    return write_all(m_socket.native_handle(), kContinue, sizeof kContinue - 1);
}

// Calls then with true for a whole body within the limit and with false for one over it or broken.
// If the connection fails during a read, then is not called. Without keep the bytes are only
// counted.
void Connection::collect(size_t limit, bool keep, std::function<void(bool)> then) {
    m_taken = 0;
    on_collected(keep, limit, then);
}

boost::asio::mutable_buffer Connection::next_read() {
    return m_in.prepare(m_read_size);
}

void Connection::commit(size_t n) {
    // A read that fills 2048 bytes makes the next one 4096, and five such reads reach 65536; a
    // shorter one leaves the size alone.
    if (n == m_read_size)
        m_read_size = std::min(m_read_size * 2, kReadPiece);
    m_in.commit(n);
}

void Connection::on_collected(bool keep, size_t limit, const std::function<void(bool)>& then) {
    char scratch[16 << 10];
    while (!body_done() && !m_body_broken && m_in.size() > 0) {
        size_t got = 0;
        if (keep) {
            // The body grows by what came, never by what was announced.
            const size_t before = m_collected.size();
            // One byte over the limit is let in so that an excess shows: with a limit of 1000 and
            // 990 collected, room is at most 11, and an eleventh byte makes 1001.
            const size_t room = std::min(m_in.size(), limit + 1 - before);
            m_collected.resize(before + room);
            got = take_buffered(&m_collected[before], room);
            // Chunk framing uses up buffered bytes without giving body, so the string is cut back
            // to what was really produced.
            m_collected.resize(before + got);
        } else {
            got = take_buffered(scratch, sizeof scratch);
        }
        m_taken += got;
        if (m_taken > limit) {
            m_collected.clear();
            return then(false);
        }
        // No body byte came and the chunks have not ended, so the parser needs more from the
        // socket.
        if (got == 0 && !body_done()) {
            if (m_in.size() > kMaxHeadBytes)
                m_body_broken = true;  // a chunk's line without end
            break;
        }
    }
    if (m_body_broken) {
        m_collected.clear();
        return then(false);
    }
    if (body_done()) {
        disarm();
        if (!keep)
            m_collected.clear();
        return then(true);
    }
    // Armed again for each read: the limit is on silence between pieces, not on the whole body.
    arm(kBodyStallSeconds);
    // The callback holds its own copy of then, as the reference given here may be gone when the
    // read completes.
    m_socket.async_read_some(next_read(),
                             [self = shared_from_this(), keep, limit, then](const error_code& ec, size_t n) {
                                 if (ec) {
                                     // A body cut short: nothing is answered to a client that left.
                                     return self->close();
                                 }
                                 self->commit(n);
                                 self->on_collected(keep, limit, then);
                             });
}

void Connection::run_handler() {
    m_core.workers.post([self = shared_from_this()] {
        bool complete = true;
        if (self->m_route->use == HttpServer::BodyUse::Stream) {
            StreamedBody body(*self);
            self->m_core.handle(*self->m_route, self->m_request, body, self->m_reply);
            complete = body.complete();
        } else {
            TextBody body(self->m_collected);
            self->m_core.handle(*self->m_route, self->m_request, body, self->m_reply);
            complete = self->body_done();
        }
        // A streamed reply is written here, on the worker that reads its source.
        if (self->m_reply.stream && complete) {
            self->m_head_out = self->head_of_reply();
            bool ok =
                write_all(self->m_socket.native_handle(), self->m_head_out.data(), self->m_head_out.size());
            if (ok && self->m_request.method != "HEAD") {
                const int socket = self->m_socket.native_handle();
                ok = self->m_reply.stream(
                    [socket](const char* data, size_t size) { return write_all(socket, data, size); });
            }
            // The head is already sent and has promised a length, so a failure midway can only be
            // shown by ending the connection.
            if (!ok)
                self->m_reply.close = true;
            self->m_core.finished(self->m_request, self->m_reply);
            // reply_done may start the next read, which belongs on the socket's executor and not
            // on this worker.
            return net::post(self->m_socket.get_executor(), [self] { self->reply_done(); });
        }
        net::post(self->m_socket.get_executor(), [self, complete] { self->after_handler(complete); });
    });
}

void Connection::after_handler(bool body_complete) {
    // The next request starts where this body ends: an unread body is read
    // and dropped when short, else the connection ends after the reply. A
    // client still waiting for leave to send it is not asked for it.
    if (body_complete || m_body_broken || m_reply.close) {
        m_reply.close = m_reply.close || !body_complete;
        return write_reply();
    }
    const bool waiting = m_request.expects_continue && !m_continue_sent;
    // Chunks announce no length, so they are tried and the limit given to collect() decides; a
    // known length over the limit is not even begun.
    const bool short_body = m_request.chunked || m_remaining <= kMaxDroppedBody;
    if (waiting || !short_body) {
        m_reply.close = true;
        return write_reply();
    }
    m_collected.clear();
    collect(kMaxDroppedBody, false, [this](bool within) {
        m_reply.close = m_reply.close || !within;
        write_reply();
    });
}

std::string Connection::head_of_reply() const {
    const Reply& r = m_reply;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_of(r.status) + "\r\n";
    // These two fields are written below from the reply's real state, so a handler's own are left
    // out and neither appears twice.
    for (const auto& [name, value] : r.fields)
        if (!ieq(name, "Content-Length") && !ieq(name, "Connection"))
            head += name + ": " + value + "\r\n";
    const bool no_body = r.status / 100 == 1 || r.status == 204 || r.status == 304;
    if (!no_body) {
        const int64_t length = r.file || r.stream ? r.length : static_cast<int64_t>(r.body.size());
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (r.close || m_close)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

void Connection::write_reply() {
    disarm();
    if (m_closed)
        return;
    // Built before the body is cleared, so that a HEAD reply still states the length that the body
    // would have had.
    m_head_out = head_of_reply();
    if (m_request.method == "HEAD" || m_reply.status == 204 || m_reply.status == 304) {
        m_reply.body.clear();
        m_reply.file.reset();
    }
    m_written = 0;
    write_some();
}

void Connection::write_some() {
    const size_t head = m_head_out.size();
    const size_t body = m_reply.file ? 0 : m_reply.body.size();
    if (m_written >= head + body) {
        if (m_reply.file) {
            m_file_at = m_reply.file_offset;
            return send_file();
        }
        disarm();
        m_core.finished(m_request, m_reply);
        return reply_done();
    }
    std::array<net::const_buffer, 2> pieces{net::const_buffer(), net::const_buffer()};
    if (m_written < head) {
        pieces[0] = net::const_buffer(m_head_out.data() + m_written, head - m_written);
        // Head and body go out in one gathered write, so a short reply does not leave as two small
        // packets now that no_delay is set.
        pieces[1] = net::const_buffer(m_reply.body.data(), body);
    } else {
        // m_written runs over head and body as one: with a head of 200 bytes, 350 written means
        // that the body goes on from byte 150.
        pieces[0] = net::const_buffer(m_reply.body.data() + (m_written - head), body - (m_written - head));
    }
    arm(kReplyStallSeconds);
    m_socket.async_write_some(pieces, [self = shared_from_this()](const error_code& ec, size_t n) {
        if (ec)
            return self->close();
        self->m_written += n;
        self->write_some();
    });
}

void Connection::send_file() {
    const int64_t end = m_reply.file_offset + m_reply.length;
    while (m_file_at < end) {
        // sendfile reads from this offset and moves it on, leaving the descriptor's own position
        // alone; m_file_at is the progress that is kept.
        off_t at = static_cast<off_t>(m_file_at);
        // In pieces the size of a ssize_t answer, whatever the file's size.
        const size_t piece = static_cast<size_t>(std::min<int64_t>(end - m_file_at, int64_t(1) << 30));
        const ssize_t sent = ::sendfile(m_socket.native_handle(), *m_reply.file, &at, piece);
        if (sent > 0) {
            m_file_at = at;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket is full. The method returns to free the event thread and is entered again
            // once there is room, going on from m_file_at.
            arm(kReplyStallSeconds);
            m_socket.async_wait(net::ip::tcp::socket::wait_write,
                                [self = shared_from_this()](const error_code& ec) {
                                    if (ec)
                                        return self->close();
                                    self->send_file();
                                });
            return;
        }
        // The file ended before its count, or the peer went: the reply cannot be whole.
        return close();
    }
    disarm();
    m_reply.file.reset();
    m_core.finished(m_request, m_reply);
    reply_done();
}

void Connection::reply_done() {
    if (m_closed)
        return;
    // m_close was settled with the request's head, m_reply.close by the handler or by how body and
    // reply went; either one ends the connection.
    if (m_reply.close || m_close)
        return linger();
    read_head();
}

void Connection::linger() {
    error_code ignored;
    // Only the sending side is shut: the client sees the reply end, while its own bytes can still
    // be read.
    m_socket.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    m_in.clear();
    // Armed here and not in drain(), so the time limits the whole linger, however steadily the
    // client sends.
    arm(kLingerSeconds);
    drain();
}

void Connection::drain() {
    m_in.clear();
    // What is read here is never committed, so the buffer does not grow with it.
    m_socket.async_read_some(m_in.prepare(kReadPiece),
                             [self = shared_from_this()](const error_code& ec, size_t n) {
                                 self->m_lingered += n;
                                 // Sixteen full reads of 64 KiB make exactly 1 MiB, which is not
                                 // yet over the limit; the next byte closes.
                                 if (ec || self->m_lingered > kLingerBytes)
                                     return self->close();
                                 self->drain();
                             });
}

}  // namespace utoserver
