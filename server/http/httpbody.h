#pragma once
// Request bodies read with a bound, and replies after which the connection
// ends. The HTTP library keeps a connection open after a handler that left its
// body unread and would then take the rest of that body for new requests, so a
// reply to a request whose body stays unread must end the connection.
#include <httplib.h>
#include <string>

namespace utoserver {

enum class BodyRead { Complete, TooLarge, Broken };

// Reads the whole body into `out` unless it is longer than `limit`. A read that
// stops early leaves its own status on the reply: set the reply afterwards.
BodyRead read_body(const httplib::ContentReader& reader, size_t limit, std::string& out);
// Reads and drops a refused request's body when it is short; otherwise ends
// the connection after the reply. Call after the reply is set.
void drop_body(const httplib::ContentReader& reader, httplib::Response& res);
// Makes the connection end once the reply (which must have a body) is sent.
void end_connection(httplib::Response& res);
// True when the request announces a body (a length above 0, or chunks).
bool has_body(const httplib::Request& req);

}  // namespace utoserver
