#pragma once
// The HTTP side of the server: threads, connection limits, bodies no route
// asked for, and faults turned into plain replies that tell nothing internal.
#include <httplib.h>
#include <cstddef>

namespace utoserver {

class HttpServer : public httplib::Server {
public:
    HttpServer(size_t threads, bool verbose);
    // Answers bodies sent to paths without a route; install after the routes.
    void refuse_other_bodies();
    // The library listens with a queue of 5 waiting connections, which a burst
    // of clients overflows; call after binding.
    bool widen_backlog(int backlog);
};

}  // namespace utoserver
