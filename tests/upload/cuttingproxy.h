#pragma once
// A loopback TCP relay that drops the first PATCH connection after a given
// number of request bytes, as a broken network would.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

class CuttingProxy {
public:
    CuttingProxy(int target_port, int64_t cut_after);
    ~CuttingProxy();
    int port() const { return m_port; }
    // Request bytes relayed to the server, over all connections.
    int64_t forwarded() const { return m_forwarded; }
    bool cut() const { return m_cut_done; }

private:
    void accept_loop();
    void relay(int client);

    int m_target;
    int64_t m_cut_after;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut_done{false};
    std::atomic<int64_t> m_forwarded{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::list<std::thread> m_relays;
};
