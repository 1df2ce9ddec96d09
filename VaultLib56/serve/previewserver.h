#pragma once
// Hands the original bytes of one protected file to players on this computer
// over HTTP: 127.0.0.1 only, one address under a random path token, HEAD and
// GET with a single byte range. Only the segments a range touches are read,
// and each is verified before any of its bytes leave; a segment that fails
// ends the reply (the connection closes short of its length) and is logged.
#include "servedname.h"
#include "vaultsegments.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
class DataSink;
}  // namespace httplib

namespace uto::serve {

// One line for the person running the server; never the key or the token.
using Log = std::function<void(const std::string& line)>;

class PreviewServer {
public:
    PreviewServer(vault::SegmentStore& store, ServedName name, Log log);
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // Listens on 127.0.0.1 on a port the system picks, under a fresh token.
    bool bind(std::string& error);
    // http://127.0.0.1:PORT/TOKEN/NAME
    std::string address() const;
    int port() const { return m_port; }
    // Answers until stop().
    bool run();
    // From any thread; also before run() has started listening.
    void stop();

private:
    struct Reply;
    void answer(const httplib::Request& request, httplib::Response& response);
    bool send(Reply& reply, size_t offset, size_t length, httplib::DataSink& sink);
    bool is_our_path(const std::string& path) const;

    vault::SegmentStore& m_store;
    const uint64_t m_ahead;  // segments read ahead of the one a reply sends
    const ServedName m_name;
    const Log m_log;
    std::unique_ptr<httplib::Server> m_server;
    std::string m_token;
    int m_port = 0;
};

}  // namespace uto::serve
