#pragma once
// Resumable upload of one file to the account's bandwidth server: HEAD asks how
// much the server holds, PATCH sends the rest from that offset in one streamed
// request. An interrupted request leaves its bytes on the server, so the next
// attempt (or the next upload of the same key) sends only what is missing.
#include <functional>
#include <string>

#include "outcome.h"

namespace upload {

class Progress;

struct FlowJob {
    std::string path;
    std::string url;    // the file's address on the server
    std::string token;  // session token, sent as a bearer credential
    std::function<bool()> cancelled;
    Progress* progress = nullptr;  // may be null
};

Outcome flow_send(const FlowJob& job);

}  // namespace upload
