/*
 * A fixed set of threads drains one queue; a single mutex guards the queue, the list of idle
 * threads and the stop flag. post() wakes at most one thread, and run() returns only once the
 * queue is empty, so work queued before join() is still done.
 */
#include "workerpool.h"

namespace utoserver {

WorkerPool::WorkerPool(size_t threads) {
    m_threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { run(); });
}

void WorkerPool::post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_work.push_back(std::move(work));
    if (!m_idle.empty()) {
        Idle* idle = m_idle.back();
        m_idle.pop_back();
        idle->woken = true;
        idle->wake.notify_one();
    }
}

void WorkerPool::join() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        for (Idle* idle : m_idle) {
            idle->woken = true;
            idle->wake.notify_one();
        }
        m_idle.clear();
    }
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

size_t WorkerPool::idle() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_idle.size();
}

void WorkerPool::run() {
    // Lives on this thread's stack: whoever sets `woken` also takes the pointer off m_idle, under
    // the lock.
    Idle idle;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (!m_work.empty()) {
            std::function<void()> work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            work = nullptr;  // what it holds goes before the thread waits
            lock.lock();
            continue;
        }
        if (m_stopping)
            return;
        // A woken thread may find its work already taken by a busy one, and then queues up as idle
        // again.
        idle.woken = false;
        m_idle.push_back(&idle);
        idle.wake.wait(lock, [&idle] { return idle.woken; });
    }
}

}  // namespace utoserver
