#pragma once
// One client connection: its head read as it comes under a deadline, its
// body collected, streamed to a handler or dropped, its replies written in the
// order of its requests, each step on a deadline of its own (bounds.h).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <memory>
#include <string>
#include "httpserver.h"
#include "requestparser.h"

namespace utoserver {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer::Core& core, boost::asio::ip::tcp::socket socket);
    ~Connection();
    void start();

private:
    friend class StreamedBody;

    void read_head();
    void look_for_head();
    void take_head(size_t end);
    // A head that cannot be read as a request: answered, then the connection ends.
    void refuse_head(int status, const char* text);
    void admitted();
    void collect(size_t limit, bool keep, std::function<void(bool within)> then);
    void on_collected(bool keep, size_t limit, const std::function<void(bool)>& then);
    void run_handler();
    void after_handler(bool body_complete);
    void write_reply();
    void write_some();
    void send_file();
    void reply_done();
    void linger();
    void drain();
    void close();
    void arm(int seconds);
    void disarm();

    // Moves body bytes that came already into `dest`: how many.
    size_t take_buffered(char* dest, size_t room);
    bool body_done() const;
    bool send_continue();
    // Room for the next read from the socket, and what it brought.
    boost::asio::mutable_buffer next_read();
    void commit(size_t n);
    std::string head_of_reply() const;

    HttpServer::Core& m_core;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_timer;
    boost::beast::flat_buffer m_in;
    std::unique_ptr<RequestParser> m_parser;
    HeadScan m_scan;
    bool m_head_started = false;
    Request m_request;
    Reply m_reply;
    const HttpServer::Route* m_route = nullptr;
    std::string m_collected;
    size_t m_taken = 0;  // of the body being collected or dropped
    size_t m_read_size = 2048;
    uint64_t m_remaining = 0;  // of a body with a length
    bool m_body_broken = false;
    bool m_continue_sent = false;
    bool m_close = false;
    std::string m_head_out;
    size_t m_written = 0;
    int64_t m_file_at = 0;
    size_t m_lingered = 0;
    bool m_closed = false;
};

}  // namespace utoserver
