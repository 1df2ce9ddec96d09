#pragma once
// What the connections share: the event loop, the workers, the routes, and
// the steps of a request that do not depend on its connection. Inside the
// HTTP side only.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "httpserver.h"
#include "workerpool.h"

namespace utoserver {

struct HttpServer::Core {
    Core(size_t threads, bool verbose, ApiReply api_reply);

    // The route for a request whose head was read, or null with `res` the refusal.
    const Route* plan(Request& req, Reply& res) const;
    // Runs a route's admission or handler, turning what it throws into a reply.
    bool admit(const Route& route, Request& req, Reply& res) const;
    void handle(const Route& route, const Request& req, Body& body, Reply& res) const;
    // A refusal in the envelope of operations for "/api/…", as plain text elsewhere.
    void refuse(const Request& req, Reply& res, int status, const char* api_text, const char* text) const;
    void finished(const Request& req, const Reply& res) const;
    void accept();

    // One event loop per event thread, each connection on one of them: no
    // loop's thread ever waits for another's (a loop run by several threads
    // passes every wake-up between them, and a body streaming on a worker
    // wakes its loop often).
    std::vector<std::unique_ptr<boost::asio::io_context>> loops;
    size_t next_loop = 0;
    boost::asio::ip::tcp::acceptor acceptor;
    WorkerPool workers;
    std::vector<Route> routes;
    ApiReply api_reply;
    bool verbose;
    const TrustedProxies* proxies = nullptr;
    const std::vector<std::string>* hosts = nullptr;
    std::atomic<size_t> connections{0};

private:
    void fault(const Request& req, Reply& res, std::exception_ptr error) const;
};

}  // namespace utoserver
