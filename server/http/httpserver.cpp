/*
 * Matches requests to routes, answers refusals and faults, and runs the event loops that carry the
 * connections. Routes are added and bind() opens the acceptor first; run() then starts a chain of
 * accepts that spreads new connections over the loops. For a parsed request, plan() yields a route
 * or leaves a refusal in the reply, while admit() and handle() call that route's functions and
 * turn whatever they throw into a reply through fault().
 */
#include "httpserver.h"
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <thread>
#include "bounds.h"
#include "connection.h"
#include "log.h"
#include "origin.h"
#include "processors.h"
#include "servercore.h"

namespace utoserver {

namespace net = boost::asio;
using boost::system::error_code;

namespace {

const char* const kUnavailable = "服务器暂时不可用，请稍后重试";

bool is_api(const Request& req) {
    return req.path.compare(0, 5, "/api/") == 0;
}

// A prefix "/files/" takes "/files/a" but not "/files"; an exact route needs the whole path.
bool matches(const HttpServer::Route& route, const Request& req) {
    const bool method = route.method == req.method || (req.method == "HEAD" && route.method == "GET");
    if (!method)
        return false;
    return route.prefix ? req.path.compare(0, route.path.size(), route.path) == 0 : req.path == route.path;
}

// Case counts here, so "get" is unknown and plan() answers it with 501.
bool known_method(const std::string& method) {
    for (const char* m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
        if (method == m)
            return true;
    return false;
}

}  // namespace

namespace {

// Events need few threads: the work of requests runs on the workers.
std::vector<std::unique_ptr<net::io_context>> event_loops() {
    std::vector<std::unique_ptr<net::io_context>> loops;
    // At least 2 and at most 4 loops: 1 processor gives 2, 3 give 3, 16 give 4. The hint 1 below
    // tells Asio that a single thread runs each loop, which run() must keep true.
    const unsigned count = std::max(2u, std::min(4u, usable_processors()));
    for (unsigned i = 0; i < count; ++i) loops.push_back(std::make_unique<net::io_context>(1));
    return loops;
}

}  // namespace

// The acceptor is built on loops[0], so Core must declare `loops` ahead of `acceptor`: members are
// initialised in the order of declaration.
HttpServer::Core::Core(size_t threads, bool verbose_log, ApiReply reply)
    : loops(event_loops()),
      acceptor(*loops[0]),
      workers(threads),
      api_reply(std::move(reply)),
      verbose(verbose_log) {}

void HttpServer::Core::refuse(const Request& req, Reply& res, int status, const char* api_text,
                              const char* text) const {
    res = Reply();
    if (is_api(req))
        api_reply(res, fail(status, api_text));
    else
        res.text(status, text);
}

// The first check that fails decides the answer, and null means `res` already holds it. `close` is
// set where the body may not be read as usual, since its bytes would otherwise be taken for the
// next request. The route returned points into `routes`.
const HttpServer::Route* HttpServer::Core::plan(Request& req, Reply& res) const {
    if (!known_method(req.method)) {
        res.text(501, "method not implemented");
        res.close = true;
        return nullptr;
    }
    // No body anywhere may pass the largest file.
    if (req.length && *req.length > static_cast<uint64_t>(kMaxFileBytes)) {
        refuse(req, res, 413, "请求内容过大", "body too large");
        res.close = true;
        return nullptr;
    }
    // These carry no body; one sent along would be taken for the next request.
    if ((req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") && req.has_body()) {
        res.text(400, "unexpected body");
        res.close = true;
        return nullptr;
    }
    // A name of another site made to lead here is not this server's. (An
    // HTTP/1.0 request may name none, as health checks do; browsers always do.)
    if (!req.host.empty() && !own_host(req.host, *hosts)) {
        refuse(req, res, 421, "请求的地址不是本服务器的地址", "misdirected request");
        return nullptr;
    }
    const Route* found = nullptr;
    // The first match wins, so a prefix added early hides an exact path below it that is added
    // later.
    for (const Route& route : routes)
        if (matches(route, req)) {
            found = &route;
            break;
        }
    if (!found) {
        refuse(req, res, 404, "没有这个操作", "not found");
        return nullptr;
    }
    // A page of another site may not use a visitor's browser to reach an operation.
    if (is_api(req) && foreign_without_token(req)) {
        refuse(req, res, 403, "不接受其他网站发起的请求", "forbidden");
        return nullptr;
    }
    // A body announced above the limit is refused before anything is read.
    if (found->use == BodyUse::Collect && req.length && *req.length > found->limit) {
        refuse(req, res, 413, "请求内容过大", "body too large");
        res.close = true;
        return nullptr;
    }
    return found;
}

// Rethrows the stored exception to sort it by type. A null `error`, or something thrown that is no
// std::exception, is reported as "unknown".
void HttpServer::Core::fault(const Request& req, Reply& res, std::exception_ptr error) const {
    std::string what = "unknown";
    bool unavailable = false;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Unavailable& e) {
        // The database is away (restarting, unreachable): the request changed
        // nothing lasting, and the client may simply try again.
        what = e.what();
        unavailable = true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    Status status;
    if (unavailable) {
        log_line("unavailable: %s %s: %s", req.method.c_str(), req.path.c_str(), what.c_str());
        status = fail(503, kUnavailable);
    } else {
        status = internal_error(req.method + " " + req.path + ": " + what);
    }
    // Whatever the handler had set before it threw is discarded, a file to send included, so no
    // half-built reply goes out.
    res = Reply();
    if (unavailable)
        res.set("Retry-After", "2");
    if (is_api(req))
        api_reply(res, status);
    else
        res.text(status.http, unavailable ? kUnavailable : "server error");
    // Whether the body was read is unknown here.
    res.close = true;
}

// The route must have an `admit` function: calling an empty std::function throws, which would end
// here as a server error.
bool HttpServer::Core::admit(const Route& route, Request& req, Reply& res) const {
    try {
        return route.admit(req, res);
    } catch (...) {
        fault(req, res, std::current_exception());
        return false;
    }
}

void HttpServer::Core::handle(const Route& route, const Request& req, Body& body, Reply& res) const {
    try {
        route.handler(req, body, res);
    } catch (...) {
        fault(req, res, std::current_exception());
    }
}

void HttpServer::Core::finished(const Request& req, const Reply& res) const {
    if (verbose)
        log_line("%s %s %d", req.method.c_str(), req.path.c_str(), res.status);
}

void HttpServer::Core::accept() {
    // Loops are taken in turn: with 3 of them, connections go to 0, 1, 2, 0. The new socket
    // belongs to the chosen loop, though the completion below runs on loops[0]. That keeps
    // `next_loop` on one thread, so it needs no lock.
    net::io_context& loop = *loops[next_loop++ % loops.size()];
    acceptor.async_accept(loop, [this](const error_code& ec, net::ip::tcp::socket socket) {
        // Returning without another accept() ends the chain; this is how closing the acceptor in
        // stop() takes effect.
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec) {
            // Above the bound the client gets no reply, just a closed connection.
            if (connections.load() >= kMaxConnections) {
                error_code ignored;
                socket.close(ignored);
            } else {
                // The pointer made here is gone after this statement, so the connection lives on
                // only through references that start() takes to itself.
                std::make_shared<Connection>(*this, std::move(socket))->start();
            }
        } else {
            // Out of descriptors and the like: a short pause instead of a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        accept();
    });
}

HttpServer::HttpServer(size_t threads, bool verbose, ApiReply api_reply)
    : m_core(std::make_unique<Core>(threads, verbose, std::move(api_reply))) {
    // Core keeps addresses rather than copies, so lists given later through trust() and
    // answer_for() are seen by it too.
    m_core->proxies = &m_proxies;
    m_core->hosts = &m_hosts;
}

// stop() merely posts its work and the join waits for the workers alone, so run() must have
// returned before the server is destroyed.
HttpServer::~HttpServer() {
    stop();
    m_core->workers.join();
}

// To be called before run(): growing the vector may move the routes, and plan() reads them without
// a lock and hands out pointers to them.
void HttpServer::add(Route route) {
    m_core->routes.push_back(std::move(route));
}

// Takes an address literal or "localhost"; other names are not looked up. Each step runs only if
// the one before succeeded, so `ec` holds the first failure. With port 0 the system picks a free
// port, which is the one returned.
int HttpServer::bind(const std::string& host, int port, std::string& error) {
    error_code ec;
    const auto address = net::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec) {
        error = "not an address: " + host;
        return -1;
    }
    const net::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto& acceptor = m_core->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(kListenBacklog, ec);
    if (ec) {
        error = ec.message();
        return -1;
    }
    return acceptor.local_endpoint().port();
}

bool HttpServer::run() {
    if (!m_core->acceptor.is_open())
        return false;
    m_core->accept();
    // Without a guard, a loop that has no connection yet would run out of work and its run() would
    // return at once.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
    for (auto& loop : m_core->loops) busy.push_back(net::make_work_guard(*loop));
    std::vector<std::thread> threads;
    // The calling thread runs loops[0] itself, so 4 loops need 3 more threads.
    for (size_t i = 1; i < m_core->loops.size(); ++i)
        threads.emplace_back([this, i] { m_core->loops[i]->run(); });
    m_core->loops[0]->run();
    for (auto& t : threads) t.join();
    return true;
}

void HttpServer::stop() {
    // Posted so that the acceptor is closed on the loop that uses it, whichever thread calls.
    // Stopping the loops drops what is still pending: open connections are not served to their
    // end.
    net::post(*m_core->loops[0], [this] {
        error_code ignored;
        m_core->acceptor.close(ignored);
        for (auto& loop : m_core->loops) loop->stop();
    });
}

}  // namespace utoserver
