#pragma once
// The threads that run requests' work. The thread that went idle last takes
// the next work: a pool that woke its threads in turn spread even a few
// requests at a time over all its threads, and each kept its own stack and
// allocator cache in memory (an instance's peak while ten files were published
// two at a time: 80 MiB with 64 threads taken in turn, 69 with the last idle
// first, as with 4 threads).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace utoserver {

class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool() { join(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> work);
    // Runs what was posted, then ends the threads; nothing may be posted after.
    void join();
    // Threads waiting for work.
    size_t idle();

private:
    struct Idle {
        std::condition_variable wake;
        bool woken = false;
    };
    void run();

    std::mutex m_lock;
    std::deque<std::function<void()>> m_work;
    std::vector<Idle*> m_idle;  // the last one went idle last
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace utoserver
