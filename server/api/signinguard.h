#pragma once
// Failed sign-ins counted per account name at each client address, and per
// client address, over a sliding window, in the database, so that every instance counts against the
// same allowance. Past the allowance an attempt is refused before any password
// hash is computed, so guessing cannot burn the server's processors. Only
// failures count: attempts still running are held apart, and wait (instead of
// being refused) only while the failures they might add could pass the
// allowance.
#include <chrono>
#include <cstdint>
#include <string>
#include "database.h"

namespace utoserver {

class SignInGuard {
public:
    // `attempts` failures per name from one address within `window`; an
    // address may fail four times as often over all names, since several
    // people may share it. A name is never held back by another address's
    // failures: guessing someone's password must not lock them out.
    SignInGuard(Database& db, int attempts, std::chrono::seconds window);

    // An admitted attempt, counted as running until it is told how it ended.
    struct Attempt {
        std::string name;  // the name at the address
        std::string address;
        int64_t rows[2] = {0, 0};  // its running entries: name, address
    };
    // Admits an attempt unless the name or the address is spent (false, with
    // the seconds to wait).
    bool admit(const std::string& name, const std::string& address, int64_t& wait_seconds, Attempt& attempt);
    // The password was wrong: a failure of the name and of the address.
    void failed(const Attempt& attempt);
    // It was right: the name starts afresh at this address; the address
    // keeps its failures, which other names' guesses made.
    void succeeded(const Attempt& attempt);
    // It ended otherwise (the server failed): it counts for nothing.
    void abandoned(const Attempt& attempt);
    // Counts an account opened from `address` (serve --open-sign-up); false,
    // with the seconds to wait, once the address opened as many within the
    // window as a name may fail to sign in.
    bool admit_sign_up(const std::string& address, int64_t& wait_seconds);
    // Forgets attempts that fell out of the window; how many went.
    int forget_old();

private:
    enum class Room { Free, Busy, Spent };
    Room room(Connection& db, int kind, const std::string& subject, int64_t allowance, int64_t now_ms,
              int64_t& wait_seconds) const;
    void end(const Attempt& attempt, bool failure);

    Database& m_db;
    const int64_t m_attempts;
    const int64_t m_window_ms;
};

// An attempt admitted for the length of a scope: it counts for nothing unless
// told that it failed or succeeded, also when the scope is left by a throw.
class GuardedAttempt {
public:
    explicit GuardedAttempt(SignInGuard& guard) : m_guard(guard) {}
    ~GuardedAttempt();
    GuardedAttempt(const GuardedAttempt&) = delete;
    GuardedAttempt& operator=(const GuardedAttempt&) = delete;
    // See SignInGuard::admit.
    bool admit(const std::string& name, const std::string& address, int64_t& wait_seconds);
    void failed();
    void succeeded();

private:
    SignInGuard& m_guard;
    SignInGuard::Attempt m_attempt;
    bool m_open = false;
};

}  // namespace utoserver
