#pragma once
#include <stdexcept>
#include <string>

namespace utoserver {

// What a request needs cannot be reached (the database's connection broke, the
// database restarts): the request is answered with 503 and the next one tries
// again.
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// A write tried as one statement whose checks travel inside it, which did not
// go through as it stands (the database refused it, or it needs a check the
// statement does not hold): the careful way, check by check, decides it and
// finds the reason. Never an answer.
inline Status undecided() {
    return Status{0, {}};
}
inline bool is_undecided(const Status& status) {
    return status.http == 0;
}

}  // namespace utoserver
