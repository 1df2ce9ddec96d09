#pragma once
// Failed sign-ins counted per account name and per client address over a
// sliding window, in the database, so that every instance counts against the
// same allowance. Past the allowance an attempt is refused before any password
// hash is computed, so guessing cannot burn the server's processors.
#include <chrono>
#include <cstdint>
#include <string>
#include "database.h"

namespace utoserver {

class SignInGuard {
public:
    // `attempts` failures per name within `window`; an address may fail four
    // times as often, since several people may share it.
    SignInGuard(Database& db, int attempts, std::chrono::seconds window);

    // Admits an attempt and counts it as failed until succeeded() says
    // otherwise, so parallel attempts cannot pass the allowance together.
    // False with the seconds to wait when the name or the address is spent.
    bool admit(const std::string& name, const std::string& address, int64_t& wait_seconds);
    // The attempt admitted last for this name and address was right: the
    // name starts afresh and the address gets its attempt back.
    void succeeded(const std::string& name, const std::string& address);
    // Forgets attempts that fell out of the window; how many went.
    int forget_old();

private:
    // False with the wait when `subject` has used its allowance.
    bool room(Connection& db, int kind, const std::string& subject, int64_t allowance, int64_t now_ms,
              int64_t& wait_seconds) const;

    Database& m_db;
    const int64_t m_attempts;
    const int64_t m_window_ms;
};

}  // namespace utoserver
