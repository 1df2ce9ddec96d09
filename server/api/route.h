#pragma once
// One operation of the table: a path, who may call it, and its handler (JSON
// in; a status and, on success, JSON out).
#include <json/json.h>
#include <cstdint>
#include <functional>
#include <string>
#include "status.h"

namespace utoserver {

// Who may call an operation: anyone, a publisher's session, a viewer's session,
// or anyone without a token and a viewer with one. A token of the other kind
// is refused with 403, a token of neither with 401.
enum class Access { Open, Publisher, Viewer, ViewerOrNone };

struct Caller {
    int64_t account = 0;    // the publisher's account, or the viewer's; 0 before sign-in
    int64_t viewer = 0;     // the viewer of a viewer's session
    bool disabled = false;  // ... whom the publisher has disabled
    std::string token;
    std::string address;
};

using Handler = std::function<Status(const Caller& caller, const Json::Value& body, Json::Value& data)>;

struct Route {
    const char* path;
    Access access;
    Handler handler;
};

}  // namespace utoserver
