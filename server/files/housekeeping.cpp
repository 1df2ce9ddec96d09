/*
 * Runs cleanup rounds on a thread that start() creates and stop() wakes and joins; the destructor
 * calls stop() too. A round needs a database lock and does nothing without it. m_mutex guards the
 * stop flag alone.
 */
#include "housekeeping.h"
#include <algorithm>
#include <chrono>
#include "log.h"

namespace utoserver {

Housekeeping::Housekeeping(Database& db, FileServer& files, Accounts& accounts, SignInGuard& guard,
                           int64_t max_age_seconds)
    : m_db(db), m_files(files), m_accounts(accounts), m_guard(guard), m_max_age(max_age_seconds) {}

Housekeeping::~Housekeeping() {
    stop();
}

void Housekeeping::run_once() {
    const int64_t key = lock_key(LockClass::Housekeeping, "round");
    try {
        if (!m_db.try_lock(key))
            return;  // another instance is at it
        if (const int removed = m_files.remove_stale(m_max_age))
            log_line("housekeeping: removed %d upload(s) unfinished or unregistered for %lld s or more", removed,
                     static_cast<long long>(m_max_age));
        m_accounts.remove_expired_sessions();
        m_guard.forget_old();
    } catch (const Unavailable& e) {
        log_line("housekeeping: skipped, %s", e.what());
    }
    m_db.unlock(key);
}

void Housekeeping::start() {
    m_thread = std::thread([this] { loop(); });
}

void Housekeeping::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// An age of 86400 s gives a quarter of 21600, cut to 3600; an age of 120 s gives 30, raised to 60.
void Housekeeping::loop() {
    // A few rounds per age, at most hourly, at least a minute apart.
    const auto interval = std::chrono::seconds(std::clamp<int64_t>(m_max_age / 4, 60, 3600));
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, interval, [this] { return m_stopping; })) {
        // Released during the round so that stop() can set the flag meanwhile; the next wait_for
        // tests it before sleeping.
        lock.unlock();
        run_once();
        lock.lock();
    }
}

}  // namespace utoserver
