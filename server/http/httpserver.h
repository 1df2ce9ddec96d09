#pragma once
// The HTTP side of the server: connections on Boost.Asio, each costing a
// buffer and a timer while it sends its head or waits, requests handed to a
// pool of worker threads, and a table of routes. Limits and time-outs are in
// bounds.h; faults become plain replies that tell nothing internal.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "body.h"
#include "reply.h"
#include "request.h"
#include "status.h"
#include "trustedproxies.h"

namespace utoserver {

class HttpServer {
public:
    // How an operation ("/api/…") answers a refusal: in its own envelope.
    using ApiReply = std::function<void(Reply& res, const Status& status)>;
    using Handler = std::function<void(const Request& req, Body& body, Reply& res)>;
    // Runs on a worker before any of the body is read; false refuses the
    // request with the reply it set.
    using Admit = std::function<bool(Request& req, Reply& res)>;

    enum class BodyUse {
        Drop,     // a short body is read and dropped after the handler, a longer one ends the connection
        Collect,  // read whole (up to `limit`) before the handler runs
        Stream,   // the handler reads it as it arrives
    };
    struct Route {
        std::string method;  // GET routes answer HEAD too
        std::string path;
        bool prefix = false;  // `path` begins the paths it takes
        BodyUse use = BodyUse::Drop;
        size_t limit = 0;  // for Collect
        Admit admit;
        Handler handler;
    };

    HttpServer(size_t threads, bool verbose, ApiReply api_reply);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes are matched in the order added: exact paths and prefixes alike.
    void add(Route route);
    // Peers whose X-Forwarded-For and X-Forwarded-Proto are believed.
    void trust(TrustedProxies proxies) { m_proxies = std::move(proxies); }
    // Names the Host field may carry besides address literals and
    // "localhost" (origin.h).
    void answer_for(std::vector<std::string> hosts) { m_hosts = std::move(hosts); }
    // The port bound, or -1 with `error` set.
    int bind(const std::string& host, int port, std::string& error);
    // Serves until stop(); false when it could not.
    bool run();
    void stop();

    // For the connections.
    struct Core;
    Core& core() { return *m_core; }

private:
    std::unique_ptr<Core> m_core;
    TrustedProxies m_proxies;
    std::vector<std::string> m_hosts;
};

}  // namespace utoserver
