#include "signinguard.h"
#include <algorithm>

namespace utoserver {

namespace {

// Bounds the memory a stream of made-up names or addresses can take.
const size_t kMaxEntries = 100000;
// Names longer than any account name are counted by their first bytes.
const size_t kMaxKey = 128;

}  // namespace

SignInGuard::SignInGuard(int attempts, std::chrono::seconds window)
    : m_attempts(static_cast<size_t>(std::max(attempts, 1))), m_window(window) {}

bool SignInGuard::room(Times& times, size_t allowance, Clock::time_point now, int64_t& wait_seconds) const {
    times.erase(
        std::remove_if(times.begin(), times.end(), [&](Clock::time_point t) { return t + m_window <= now; }),
        times.end());
    if (times.size() < allowance)
        return true;
    const auto wait = std::chrono::ceil<std::chrono::seconds>(times.front() + m_window - now);
    wait_seconds = std::max<int64_t>(wait_seconds, std::max<int64_t>(1, wait.count()));
    return false;
}

void SignInGuard::forget_old(Book& book, Clock::time_point now) {
    if (book.size() < kMaxEntries)
        return;
    for (auto it = book.begin(); it != book.end();) {
        if (it->second.empty() || it->second.back() + m_window <= now)
            it = book.erase(it);
        else
            ++it;
    }
    // Still full of recent entries: make room at the cost of one of them.
    if (book.size() >= kMaxEntries)
        book.erase(book.begin());
}

bool SignInGuard::admit(const std::string& name, const std::string& address, int64_t& wait_seconds) {
    const std::string key = name.substr(0, kMaxKey);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken under the lock, so each list stays in time order.
    const auto now = Clock::now();
    wait_seconds = 0;
    bool ok = true;
    // A refused attempt leaves no entry behind.
    if (auto it = m_names.find(key); it != m_names.end())
        ok = room(it->second, m_attempts, now, wait_seconds);
    if (auto it = m_addresses.find(address); it != m_addresses.end())
        ok = room(it->second, m_attempts * 4, now, wait_seconds) && ok;
    if (!ok)
        return false;
    forget_old(m_names, now);
    forget_old(m_addresses, now);
    m_names[key].push_back(now);
    m_addresses[address].push_back(now);
    return true;
}

void SignInGuard::succeeded(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.erase(name.substr(0, kMaxKey));
    auto it = m_addresses.find(address);
    if (it != m_addresses.end() && !it->second.empty())
        it->second.pop_back();
}

}  // namespace utoserver
