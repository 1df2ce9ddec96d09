#pragma once
// One blocking HTTP request through libcurl; each call has its own handle, so
// calls from several threads do not share state.
#include <cstddef>
#include <string>

namespace netmodule {

// Replies are JSON documents of at most a few megabytes; a larger one is not
// read on (a broken or hostile server must not fill the memory).
constexpr size_t kMaxReplyBytes = size_t(16) << 20;

struct HttpResult {
    int curl_code = 0;       // CURLcode; 0 when a reply arrived
    long status = 0;         // HTTP status of the reply
    bool too_large = false;  // the reply passed kMaxReplyBytes and was refused
    std::string body;
};

struct Timeouts {
    long connect_ms = 5000;
    long total_ms = 30000;
};

// Prepares libcurl once per process; call before the first request.
void init_http();
// POSTs a JSON body; `token`, when not empty, goes out as a bearer token.
HttpResult post_json(const std::string& url, const std::string& body, const std::string& token,
                     const Timeouts& timeouts);

}  // namespace netmodule
