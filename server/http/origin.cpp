#include "origin.h"

namespace utoserver {

bool foreign_without_token(const Request& req) {
    if (req.has("Authorization") || !req.has("Origin"))
        return false;
    // The program sends no Origin; a page of this server names the address it was loaded from.
    return req.header("Origin") != "http://" + req.header("Host");
}

}  // namespace utoserver
