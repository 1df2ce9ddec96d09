#pragma once
// The HTTP side of the server: threads, connection limits, bodies no route
// asked for, and faults turned into plain replies that tell nothing internal.
#include <httplib.h>
#include <cstddef>
#include <functional>
#include "status.h"

namespace utoserver {

class HttpServer : public httplib::Server {
public:
    // How an operation ("/api/…") answers a refusal: in its own envelope.
    using ApiReply = std::function<void(httplib::Response& res, const Status& status)>;

    HttpServer(size_t threads, bool verbose, ApiReply api_reply);
    // Answers bodies sent to paths without a route; install after the routes.
    void refuse_other_bodies();
    // The library listens with a queue of 5 waiting connections, which a burst
    // of clients overflows; call after binding.
    bool widen_backlog(int backlog);

private:
    void fault(const httplib::Request& req, httplib::Response& res, std::exception_ptr error);
    ApiReply m_api_reply;
};

}  // namespace utoserver
