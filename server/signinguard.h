#pragma once
// Failed sign-ins counted per account name and per client address over a
// sliding window. Past the allowance an attempt is refused before any password
// hash is computed, so guessing cannot burn the server's processors.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace utoserver {

class SignInGuard {
public:
    using Clock = std::chrono::steady_clock;

    // `attempts` failures per name within `window`; an address may fail four
    // times as often, since several people may share it.
    SignInGuard(int attempts, std::chrono::seconds window);

    // Admits an attempt and counts it as failed until succeeded() says
    // otherwise, so parallel attempts cannot pass the allowance together.
    // False with the seconds to wait when the name or the address is spent.
    bool admit(const std::string& name, const std::string& address, int64_t& wait_seconds);
    // The attempt admitted last for this name and address was right: the
    // name starts afresh and the address gets its attempt back.
    void succeeded(const std::string& name, const std::string& address);

private:
    using Times = std::vector<Clock::time_point>;
    using Book = std::map<std::string, Times>;

    // Drops what fell out of the window; false with the wait when `times` is full.
    bool room(Times& times, size_t allowance, Clock::time_point now, int64_t& wait_seconds) const;
    void forget_old(Book& book, Clock::time_point now);

    const size_t m_attempts;
    const std::chrono::seconds m_window;
    std::mutex m_mutex;
    Book m_names;
    Book m_addresses;
};

}  // namespace utoserver
