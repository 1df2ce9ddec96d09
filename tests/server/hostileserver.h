#pragma once
// A stand-in course server that answers every POST with what the test chose:
// replies a broken or hostile server could send (nesting past any parser's
// limit, bodies far over the reply cap, bytes that are not UTF-8, members of
// the wrong type). Listens on a free loopback port until destroyed.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <QList>
#include <QString>

namespace httplib {
class Server;
}

struct HostileReply {
    int status = 200;
    std::string body;         // ignored when `size` is set
    size_t size = 0;          // a generated JSON-looking body of this many bytes
    bool chunked = false;     // sent without a length
    bool compressed = false;  // sent deflated, so it grows only on arrival
};

struct HostileCase {
    const char* name;
    HostileReply reply;
    QString says;  // a part of the text the user gets
};

// The replies every request kind is tried with.
QList<HostileCase> hostile_cases();
// Reply envelopes of the course server's shape.
std::string envelope(const std::string& data_json);

class HostileServer {
public:
    HostileServer();
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // The reply for one path ("/api/login"), or for every path without one of its own ("").
    void answer(const std::string& path, HostileReply reply);
    QString base_url() const;

private:
    HostileReply reply_for(const std::string& path);

    std::unique_ptr<httplib::Server> server;
    std::thread loop;
    int port = 0;
    std::mutex mutex;
    std::map<std::string, HostileReply> replies;
};
