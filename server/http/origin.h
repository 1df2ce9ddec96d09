#pragma once
// Requests that a page of another web site makes a visitor's browser send.
#include "request.h"

namespace utoserver {

// True for a request of a web page of another origin that carries no token:
// such a request may not reach an operation (sign-in included).
bool foreign_without_token(const Request& req);

}  // namespace utoserver
