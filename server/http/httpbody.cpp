#include "httpbody.h"
#include <memory>
#include "bounds.h"

namespace utoserver {

BodyRead read_body(const httplib::ContentReader& reader, size_t limit, std::string& out) {
    out.clear();
    bool too_large = false;
    const bool complete = reader([&](const char* data, size_t size) {
        if (size > limit - out.size()) {
            too_large = true;
            return false;
        }
        out.append(data, size);
        return true;
    });
    if (too_large)
        return BodyRead::TooLarge;
    return complete ? BodyRead::Complete : BodyRead::Broken;
}

void drop_body(const httplib::ContentReader& reader, httplib::Response& res) {
    // A read that stops early sets its own status on the reply; the refusal's stays.
    const int status = res.status;
    std::string dropped;
    const bool complete = read_body(reader, kMaxDroppedBody, dropped) == BodyRead::Complete;
    res.status = status;
    if (!complete)
        end_connection(res);
}

void end_connection(httplib::Response& res) {
    // The library closes the connection when writing a reply fails: the whole
    // body is written, then the writer reports a failure.
    auto body = std::make_shared<std::string>(res.body.empty() ? std::string("\n") : res.body);
    std::string type = res.get_header_value("Content-Type");
    if (type.empty())
        type = "text/plain; charset=utf-8";
    res.body.clear();
    res.headers.erase("Content-Type");
    res.set_header("Connection", "close");
    res.set_content_provider(body->size(), type,
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(body->data() + offset, length);
                                 return false;
                             });
}

bool has_body(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding"))
        return true;
    const std::string length = req.get_header_value("Content-Length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

}  // namespace utoserver
