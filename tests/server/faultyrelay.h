#pragma once
// A loopback TCP relay that spoils one exchange the way a broken network
// would. Each HTTP request of the module runs on a connection of its own, so
// the fault hits the first connection whose request starts with `request`:
//   none      - nothing is spoilt; the relay only counts such requests;
//   cut       - the request is cut after `at` bytes (both sides see it end);
//   flip      - the request byte at `at` is changed on its way;
//   drop      - the request arrives whole, its answer never comes back;
//   stall     - nothing arrives and nothing comes back (the peer hangs);
//   answer    - the request never arrives; the relay answers `reply` itself;
//   delay     - the answer is held until `at` milliseconds after the request began;
//   slow      - the same for every matching request: a slow server;
//   shorten   - the answer arrives with only its first `at` body bytes, its
//               Content-Length (and Content-Range) saying so, as from a
//               server that sends less than it was asked for.
// Every later connection is relayed as it is.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class FaultyRelay {
public:
    enum class Fault { none, cut, flip, drop, stall, answer, delay, slow, shorten };

    FaultyRelay(int target_port, Fault fault, std::string request, int64_t at = 0, std::string reply = {});
    ~FaultyRelay();
    int port() const { return m_port; }
    // Request bytes relayed to the server, over all connections.
    int64_t forwarded() const { return m_forwarded; }
    bool struck() const { return m_struck; }
    // Connections whose request started with `request`, the spoilt one included.
    int matching() const { return m_matching; }
    // The most requests matching `request` on their way at once, each from its
    // first bytes until its answer starts back.
    int most_at_once() const { return m_most_at_once; }

private:
    void accept_loop();
    void relay(int client);
    // Passes on the head of an answer with its body announced as `m_at`
    // bytes, then that many bytes; false once the answer has been sent.
    bool shorten(int client, std::string& pending, const char* data, size_t size);

    int m_target;
    Fault m_fault;
    std::string m_request;
    int64_t m_at;
    std::string m_reply;
    int64_t m_body_left = -1;  // shorten: body bytes still to pass on, -1 before the head
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_struck{false};
    std::atomic<int> m_matching{0};
    std::atomic<int> m_open_matching{0};
    std::atomic<int> m_most_at_once{0};
    std::atomic<int64_t> m_forwarded{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::list<std::thread> m_relays;
};
