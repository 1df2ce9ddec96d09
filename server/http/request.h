#pragma once
// A request as the routes see it: its line, its header fields, who sent it.
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace utoserver {

struct Request {
    std::string method;  // as sent
    std::string target;  // as sent
    std::string path;    // the target before any "?"
    int version = 11;    // 10 or 11
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<uint64_t> length;  // the body's Content-Length
    bool chunked = false;
    bool expects_continue = false;  // "Expect: 100-continue"
    // The connection's other end, and the client behind it: the same unless
    // the peer is a trusted proxy that names the client (X-Forwarded-For).
    std::string peer;
    std::string client;
    std::string scheme = "http";  // as the client used it (a trusted proxy says)
    std::string host;             // the Host field, lower case
    // What a route's admission found, for its handler.
    std::any context;

    bool has(const char* name) const;
    // The first value of a field, empty when there is none.
    std::string header(const char* name) const;
    // Every value of a field, in order, joined by commas: a list field sent on
    // several lines is one list (RFC 9110, 5.3), such as the X-Forwarded-For
    // a client wrote and the one a proxy added below it.
    std::string header_list(const char* name) const;
    bool has_body() const { return chunked || (length && *length > 0); }
};

}  // namespace utoserver
