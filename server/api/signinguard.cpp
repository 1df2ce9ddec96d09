#include "signinguard.h"
#include <algorithm>
#include <thread>

namespace utoserver {

namespace {

// Names longer than any account name are counted by their first bytes.
const size_t kMaxKey = 128;
// Failures of a name and of an address; an attempt still running is kept as
// the kind two above its failure's until it ends. Accounts opened from an
// address.
enum Kind { kName = 0, kAddress = 1, kRunning = 2, kSignUp = 4 };
// An attempt that finds the room taken by running attempts looks again this
// often, and gives up after this long.
constexpr auto kRetry = std::chrono::milliseconds(20);
constexpr auto kMaxWait = std::chrono::seconds(10);

int64_t wall_ms() {
    // Wall time, not a process's own clock: the instances share the counts.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SignInGuard::SignInGuard(Database& db, int attempts, std::chrono::seconds window)
    : m_db(db), m_attempts(std::max(attempts, 1)), m_window_ms(window.count() * 1000) {}

SignInGuard::Room SignInGuard::room(Connection& db, int kind, const std::string& subject, int64_t allowance,
                                    int64_t now_ms, int64_t& wait_seconds) const {
    // Entries of a running attempt that an instance never ended (it died) age
    // out like failures.
    Stmt count(db,
               "SELECT COUNT(*), COALESCE(SUM(CASE WHEN kind = ?1 THEN 1 ELSE 0 END), 0) "
               "FROM signin_attempts WHERE kind IN (?1, ?2) AND subject = ?3 AND at_ms > ?4");
    if (!count.bind(1, int64_t(kind))
             .bind(2, int64_t(kind + kRunning))
             .bind(3, subject)
             .bind(4, now_ms - m_window_ms)
             .step())
        return Room::Free;
    const int64_t all = count.int64(0), failures = count.int64(1);
    if (all < allowance)
        return Room::Free;
    if (failures < allowance)
        return Room::Busy;
    Stmt oldest(db, "SELECT MIN(at_ms) FROM signin_attempts WHERE kind = ?1 AND subject = ?2 AND at_ms > ?3");
    oldest.bind(1, int64_t(kind)).bind(2, subject).bind(3, now_ms - m_window_ms).step();
    const int64_t wait_ms = oldest.int64(0) + m_window_ms - now_ms;
    wait_seconds = std::max<int64_t>(wait_seconds, std::max<int64_t>(1, (wait_ms + 999) / 1000));
    return Room::Spent;
}

bool SignInGuard::admit(const std::string& name, const std::string& address, int64_t& wait_seconds,
                        Attempt& attempt) {
    attempt = Attempt{name.substr(0, kMaxKey) + '\n' + address, address, {0, 0}};
    const auto give_up = std::chrono::steady_clock::now() + kMaxWait;
    for (;;) {
        wait_seconds = 0;
        bool busy = false;
        {
            const Lease db = m_db.connection();
            // One sign-in is counted at a time, over all instances.
            Transaction tx(*db, lock_key(LockClass::SignIn, "attempts"));
            if (!tx.active()) {
                wait_seconds = 1;
                return false;
            }
            const int64_t now = wall_ms();
            const Room for_name = room(*db, kName, attempt.name, m_attempts, now, wait_seconds);
            const Room for_address = room(*db, kAddress, address, m_attempts * 4, now, wait_seconds);
            if (for_name == Room::Spent || for_address == Room::Spent)
                return false;
            busy = for_name == Room::Busy || for_address == Room::Busy;
            if (!busy) {
                const std::string subjects[2] = {attempt.name, address};
                for (int kind : {kName, kAddress}) {
                    Stmt old(*db,
                             "DELETE FROM signin_attempts WHERE kind = ?1 AND subject = ?2 AND at_ms <= ?3");
                    old.bind(1, int64_t(kind)).bind(2, subjects[kind]).bind(3, now - m_window_ms).run();
                    Stmt add(
                        *db,
                        "INSERT INTO signin_attempts(kind, subject, at_ms) VALUES(?1, ?2, ?3) RETURNING id");
                    if (!add.bind(1, int64_t(kind + kRunning)).bind(2, subjects[kind]).bind(3, now).step()) {
                        wait_seconds = 1;
                        return false;
                    }
                    attempt.rows[kind] = add.int64(0);
                }
                if (!tx.commit()) {
                    wait_seconds = 1;
                    return false;
                }
                return true;
            }
        }
        // Running attempts may still fail and spend the allowance: this one
        // waits for them to end rather than pass it with them.
        if (std::chrono::steady_clock::now() > give_up) {
            wait_seconds = 1;
            return false;
        }
        std::this_thread::sleep_for(kRetry);
    }
}

bool SignInGuard::admit_sign_up(const std::string& address, int64_t& wait_seconds) {
    wait_seconds = 1;
    const Lease db = m_db.connection();
    Transaction tx(*db, lock_key(LockClass::SignIn, "attempts"));
    if (!tx.active())
        return false;
    const int64_t now = wall_ms();
    // Nothing of this kind runs: its entries are counted from the start.
    Stmt count(*db,
               "SELECT COUNT(*), COALESCE(MIN(at_ms), 0) FROM signin_attempts WHERE kind = ?1 AND subject = ?2 "
               "AND at_ms > ?3");
    if (!count.bind(1, int64_t(kSignUp)).bind(2, address).bind(3, now - m_window_ms).step())
        return false;
    if (count.int64(0) >= m_attempts) {
        wait_seconds = std::max<int64_t>(1, (count.int64(1) + m_window_ms - now + 999) / 1000);
        return false;
    }
    Stmt add(*db, "INSERT INTO signin_attempts(kind, subject, at_ms) VALUES(?1, ?2, ?3)");
    return add.bind(1, int64_t(kSignUp)).bind(2, address).bind(3, now).run() && tx.commit();
}

void SignInGuard::end(const Attempt& attempt, bool failure) {
    const Lease db = m_db.connection();
    Transaction tx(*db, lock_key(LockClass::SignIn, "attempts"));
    for (const int64_t row : attempt.rows) {
        if (row == 0)
            continue;
        if (failure) {
            Stmt counted(*db, "UPDATE signin_attempts SET kind = kind - ?2 WHERE id = ?1");
            counted.bind(1, row).bind(2, int64_t(kRunning)).run();
        } else {
            Stmt gone(*db, "DELETE FROM signin_attempts WHERE id = ?1");
            gone.bind(1, row).run();
        }
    }
    tx.commit();
}

void SignInGuard::failed(const Attempt& attempt) {
    end(attempt, true);
}

void SignInGuard::succeeded(const Attempt& attempt) {
    end(attempt, false);
    const Lease db = m_db.connection();
    Stmt forget(*db, "DELETE FROM signin_attempts WHERE kind = ?1 AND subject = ?2");
    forget.bind(1, int64_t(kName)).bind(2, attempt.name).run();
}

void SignInGuard::abandoned(const Attempt& attempt) {
    end(attempt, false);
}

GuardedAttempt::~GuardedAttempt() {
    if (m_open)
        m_guard.abandoned(m_attempt);
}

bool GuardedAttempt::admit(const std::string& name, const std::string& address, int64_t& wait_seconds) {
    m_open = m_guard.admit(name, address, wait_seconds, m_attempt);
    return m_open;
}

void GuardedAttempt::failed() {
    if (m_open)
        m_guard.failed(m_attempt);
    m_open = false;
}

void GuardedAttempt::succeeded() {
    if (m_open)
        m_guard.succeeded(m_attempt);
    m_open = false;
}

int SignInGuard::forget_old() {
    const Lease db = m_db.connection();
    Stmt old(*db, "DELETE FROM signin_attempts WHERE at_ms <= ?1");
    return old.bind(1, wall_ms() - m_window_ms).run() ? db->changes() : 0;
}

}  // namespace utoserver
