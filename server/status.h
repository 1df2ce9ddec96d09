#pragma once
#include <string>

namespace utoserver {

// The outcome of one operation: an HTTP status and, on failure, a message for
// the user (Chinese, shown by the program as it is).
struct Status {
    int http = 200;
    std::string message;
    bool ok() const { return http == 200; }
};

inline Status fail(int http, std::string message) {
    return Status{http, std::move(message)};
}

}  // namespace utoserver
