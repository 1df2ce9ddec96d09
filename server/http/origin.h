#pragma once
// Requests that a page of another web site makes a visitor's browser send:
// to an operation without a token, or to this server under another site's
// name (a name of the other site made to lead here, "DNS rebinding").
#include <string>
#include <vector>
#include "request.h"

namespace utoserver {

// True for a request of a web page of another origin that carries no token:
// such a request may not reach an operation (sign-in included). A page of
// this server names the address the client used: its scheme (as a trusted
// proxy says) and its Host.
bool foreign_without_token(const Request& req);

// True when the Host field (lower case) names this server: an address
// literal (which only a page loaded from that address sends), "localhost", or
// one of `names` (without their ports), the names the server answers for.
bool own_host(const std::string& host, const std::vector<std::string>& names);

}  // namespace utoserver
