#include "signinguard.h"
#include <algorithm>

namespace utoserver {

namespace {

// Names longer than any account name are counted by their first bytes.
const size_t kMaxKey = 128;
enum Kind { kName = 0, kAddress = 1 };

int64_t wall_ms() {
    // Wall time, not a process's own clock: the instances share the counts.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SignInGuard::SignInGuard(Database& db, int attempts, std::chrono::seconds window)
    : m_db(db), m_attempts(std::max(attempts, 1)), m_window_ms(window.count() * 1000) {}

bool SignInGuard::room(Connection& db, int kind, const std::string& subject, int64_t allowance, int64_t now_ms,
                       int64_t& wait_seconds) const {
    Stmt count(db,
               "SELECT COUNT(*), MIN(at_ms) FROM signin_attempts WHERE kind = ?1 AND subject = ?2 AND at_ms > ?3");
    if (!count.bind(1, int64_t(kind)).bind(2, subject).bind(3, now_ms - m_window_ms).step() ||
        count.int64(0) < allowance)
        return true;
    const int64_t wait_ms = count.int64(1) + m_window_ms - now_ms;
    wait_seconds = std::max<int64_t>(wait_seconds, std::max<int64_t>(1, (wait_ms + 999) / 1000));
    return false;
}

bool SignInGuard::admit(const std::string& name, const std::string& address, int64_t& wait_seconds) {
    const std::string key = name.substr(0, kMaxKey);
    const Lease db = m_db.connection();
    // One sign-in is counted at a time, over all instances.
    Transaction tx(*db, lock_key(LockClass::SignIn, "attempts"));
    wait_seconds = 0;
    if (!tx.active()) {
        wait_seconds = 1;
        return false;
    }
    const int64_t now = wall_ms();
    // A refused attempt leaves no entry behind.
    const bool name_ok = room(*db, kName, key, m_attempts, now, wait_seconds);
    const bool address_ok = room(*db, kAddress, address, m_attempts * 4, now, wait_seconds);
    if (!name_ok || !address_ok)
        return false;
    for (const auto& [kind, subject] : {std::pair<int, std::string>{kName, key}, {kAddress, address}}) {
        Stmt old(*db, "DELETE FROM signin_attempts WHERE kind = ?1 AND subject = ?2 AND at_ms <= ?3");
        old.bind(1, int64_t(kind)).bind(2, subject).bind(3, now - m_window_ms).run();
        Stmt add(*db, "INSERT INTO signin_attempts(kind, subject, at_ms) VALUES(?1, ?2, ?3)");
        if (!add.bind(1, int64_t(kind)).bind(2, subject).bind(3, now).run()) {
            wait_seconds = 1;
            return false;
        }
    }
    if (!tx.commit()) {
        wait_seconds = 1;
        return false;
    }
    return true;
}

void SignInGuard::succeeded(const std::string& name, const std::string& address) {
    const Lease db = m_db.connection();
    Transaction tx(*db, lock_key(LockClass::SignIn, "attempts"));
    Stmt forget(*db, "DELETE FROM signin_attempts WHERE kind = ?1 AND subject = ?2");
    forget.bind(1, int64_t(kName)).bind(2, name.substr(0, kMaxKey)).run();
    Stmt give_back(*db,
                   "DELETE FROM signin_attempts WHERE id = (SELECT id FROM signin_attempts WHERE kind = ?1 AND "
                   "subject = ?2 ORDER BY at_ms DESC, id DESC LIMIT 1)");
    give_back.bind(1, int64_t(kAddress)).bind(2, address).run();
    tx.commit();
}

int SignInGuard::forget_old() {
    const Lease db = m_db.connection();
    Stmt old(*db, "DELETE FROM signin_attempts WHERE at_ms <= ?1");
    return old.bind(1, wall_ms() - m_window_ms).run() ? db->changes() : 0;
}

}  // namespace utoserver
