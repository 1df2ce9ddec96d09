#include "httpserver.h"
#include <sys/socket.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include "bounds.h"
#include "httpbody.h"
#include "log.h"
#include "origin.h"

namespace utoserver {

namespace {

// Each open connection holds one worker thread. A connection serves this many
// requests before it closes: enough to spare a handshake per request, few
// enough that connections waiting for a thread get one soon.
const size_t kRequestsPerConnection = 20;

const char* const kUnavailable = "服务器暂时不可用，请稍后重试";

bool is_api(const httplib::Request& req) {
    return req.path.compare(0, 5, "/api/") == 0;
}

}  // namespace

void HttpServer::fault(const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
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
    res.headers.clear();
    if (unavailable)
        res.set_header("Retry-After", "2");
    if (is_api(req)) {
        m_api_reply(res, status);
    } else {
        res.status = status.http;
        res.set_content(unavailable ? kUnavailable : "server error", "text/plain; charset=utf-8");
    }
    // Whether the body was read is unknown here.
    end_connection(res);
}

HttpServer::HttpServer(size_t threads, bool verbose, ApiReply api_reply) : m_api_reply(std::move(api_reply)) {
    new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Uploads are bounded by their declared length; JSON bodies by the routes.
    set_payload_max_length(static_cast<size_t>(kMaxFileBytes));
    set_tcp_nodelay(true);
    set_read_timeout(kReadTimeoutSeconds);
    set_write_timeout(kWriteTimeoutSeconds);
    set_keep_alive_max_count(kRequestsPerConnection);
    set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
        fault(req, res, error);
    });
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // A body announced above the limit is refused before anything is read.
        const uint64_t length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        if (length > (is_api(req) ? kMaxRequestBody : static_cast<uint64_t>(kMaxFileBytes))) {
            if (is_api(req)) {
                m_api_reply(res, fail(413, "请求内容过大"));
            } else {
                res.status = 413;
                res.set_content("body too large", "text/plain; charset=utf-8");
            }
            end_connection(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library never reads the body of these; it would be taken for the next request.
        if ((req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") && has_body(req)) {
            res.status = 400;
            res.set_content("unexpected body", "text/plain; charset=utf-8");
            end_connection(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A page of another site may not use a visitor's browser to reach an operation.
        if (is_api(req) && foreign_without_token(req)) {
            m_api_reply(res, fail(403, "不接受其他网站发起的请求"));
            end_connection(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (verbose)
        set_logger([](const httplib::Request& req, const httplib::Response& res) {
            log_line("%s %s %d", req.method.c_str(), req.path.c_str(), res.status);
        });
}

void HttpServer::refuse_other_bodies() {
    // Without these the library would read such a body whole, chunks without end included.
    auto none = [this](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
        if (is_api(req)) {
            m_api_reply(res, fail(404, "没有这个操作"));
        } else {
            res.status = 404;
            res.set_content("not found", "text/plain; charset=utf-8");
        }
        drop_body(reader, res);
    };
    Post(".*", none);
    Put(".*", none);
    Patch(".*", none);
    Delete(".*", none);
}

bool HttpServer::widen_backlog(int backlog) {
    // Listening again on a listening socket only changes the length of its queue.
    return ::listen(svr_sock_, backlog) == 0;
}

}  // namespace utoserver
