#include "origin.h"

namespace utoserver {

bool foreign_without_token(const httplib::Request& req) {
    if (req.has_header("Authorization") || !req.has_header("Origin"))
        return false;
    // The program sends no Origin; a page of this server names the address it was loaded from.
    return req.get_header_value("Origin") != "http://" + req.get_header_value("Host");
}

}  // namespace utoserver
