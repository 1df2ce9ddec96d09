#pragma once
// Turns a transport result and the server's reply envelope
// {"code": 0, "msg": text, "data": {...}} into the operation's flag and text:
// the data as JSON on success, a readable Chinese message otherwise.
#include <string>
#include "httpclient.h"

namespace netmodule {

struct Outcome {
    bool ok = false;
    bool token_rejected = false;  // the server refused the session token
    std::string text;
};

Outcome read_reply(const HttpResult& http, const std::string& server);
// The session token in a sign-in reply's data, empty when absent.
std::string token_of(const std::string& data);

}  // namespace netmodule
