#pragma once
// The writers of one account, one transaction at a time. Writers that come
// while the account's transaction runs queue here, inside this process, rather
// than each holding a database connection while it waits for the account's
// lock in the database — connections that the readers of every account need
// meanwhile. The turn passes on as soon as a commit is sent; the database keeps
// the next writer waiting until the commit is done, while its first statement
// is already on the way.
//
// Where one connection serves every writer (SQLite), nothing of the next write
// can overlap the commit before it, and the next writer to get the turn takes
// everyone queued behind it into its own transaction (a batch): one begin and
// one commit for all of them. (With PostgreSQL, measured, batches gained
// nothing over the overlapping turns and lost a little throughput.)
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include "database.h"
#include "status.h"

namespace utoserver {

// Runs `work` in a transaction of its own that excludes every other writer of
// `scope` (0: none), calling `sent` once its commit is on the way; the work's
// status, 503 when the transaction could not begin, 500 when the commit failed.
Status in_transaction(Database& db, int64_t scope, const std::function<Status(Connection&)>& work,
                      const std::function<void()>& sent = [] {});
// The same for a write whose checks travel in its own statements: it holds
// `scope` shared (see Turn), and a commit the database refused is undecided.
Status in_shared_transaction(Database& db, int64_t scope, const std::function<Status(Connection&)>& work);

// Runs `work` inside a transaction that only reads, from one consistent state;
// 503 when it could not begin.
Status in_reading(Database& db, const std::function<Status(Connection&)>& work);

class WriteQueue {
public:
    using Work = std::function<Status(Connection&)>;

    explicit WriteQueue(Database& db, size_t most_per_batch = 32) : m_db(db), m_most(most_per_batch) {}

    // Runs `work` inside a transaction that excludes every other writer of
    // `scope` and returns its status; what it throws is thrown here. A batch
    // commits only when every work in it succeeded; otherwise it is rolled
    // back and each of its works runs again in a transaction of its own, so
    // one writer's failure never costs another its write. A work may so run
    // twice: it must start afresh each time (assign its outputs, never add to them).
    Status run(int64_t scope, const Work& work);

private:
    struct Writer {
        const Work* work = nullptr;
        Status status;
        std::exception_ptr thrown;
        bool done = false;  // `status` or `thrown` holds the outcome
        bool leads = false; // runs the next batch
        std::condition_variable woken;
    };
    void run_batch(int64_t scope, const std::vector<Writer*>& batch);
    void run_alone(int64_t scope, Writer& writer, const std::function<void()>& sent);
    // Passes the scope's turn to the longest waiting writer, who takes the
    // queue behind it as its batch; the queue goes with the last writer.
    void pass_turn(int64_t scope);

    Database& m_db;
    const size_t m_most;
    std::mutex m_mutex;
    std::map<int64_t, std::deque<Writer*>> m_waiting;  // a scope's entry exists while its turn is held
};

}  // namespace utoserver
