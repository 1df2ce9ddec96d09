#include "flushbehind.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace share {

FlushBehind::~FlushBehind() {
    finish();
}

void FlushBehind::written(uint64_t total) {
    const uint64_t steps = total / kStep;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_latest = std::max(m_latest, total);
    if (steps <= m_asked || m_stop)
        return;
    m_asked = steps;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the final flush does it all, as it would anyway.
            m_stop = true;
            return;
        }
    }
    m_wake.notify_one();
}

bool FlushBehind::finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
    errno = m_error;
    return m_error == 0;
}

void FlushBehind::run() {
    pthread_setname_np(pthread_self(), m_thread_name.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_flushed < m_asked; });
        if (m_stop)
            return;
        m_flushed = m_asked;
        const uint64_t covered = m_latest;  // every byte handed over before the flush begins
        lock.unlock();
        // Some file systems cannot flush: the final flush tells for them.
        const int result = ::fdatasync(m_fd);
        const int code = errno;
        const bool ok = result == 0 || code == EINVAL;
        if (result == 0 && m_durable)
            m_durable(covered);
        lock.lock();
        if (!ok && m_error == 0)
            m_error = code;
    }
}

}  // namespace share
