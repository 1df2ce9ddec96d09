/*
 * Runs a caller's work inside a database transaction, either directly or through a queue that
 * gives each scope one leading writer at a time. A writer that finds its scope free leads at once;
 * the others sleep until a leader has run their work or hands them the turn. One mutex guards the
 * map of waiting writers and the flags that wake them.
 */
#include "writequeue.h"
#include "log.h"

namespace utoserver {

namespace {

Status run_transaction(Database& db, int64_t scope, Turn turn, const std::function<Status(Connection&)>& work,
                       const std::function<void()>& sent) {
    const Lease lease = db.connection();
    Transaction tx(*lease, scope, turn);
    if (!tx.active())
        return fail(503, "服务器繁忙，请稍后重试");
    const Status status = work(*lease);
    if (status.ok() && !tx.commit(sent))
        return turn == Turn::Shared ? undecided() : internal_error("commit: " + lease->error_text());
    return status;
}

}  // namespace

Status in_transaction(Database& db, int64_t scope, const std::function<Status(Connection&)>& work,
                      const std::function<void()>& sent) {
    return run_transaction(db, scope, Turn::Alone, work, sent);
}

Status in_shared_transaction(Database& db, int64_t scope, const std::function<Status(Connection&)>& work) {
    return run_transaction(db, scope, Turn::Shared, work, [] {});
}

Status in_reading(Database& db, const std::function<Status(Connection&)>& work) {
    const Lease lease = db.connection();
    Transaction tx(*lease, Transaction::Reading{});
    if (!tx.active())
        return fail(503, "服务器繁忙，请稍后重试");
    return work(*lease);
}

Status WriteQueue::run(int64_t scope, const Work& work) {
    Writer me;
    me.work = &work;
    std::vector<Writer*> batch{&me};
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An entry is inserted only when the scope has none, which makes this writer the leader.
        // An existing entry, even with an empty queue, means another writer holds the turn.
        auto [queue, first] = m_waiting.try_emplace(scope);
        if (!first) {
            queue->second.push_back(&me);
            me.woken.wait(lock, [&] { return me.done || me.leads; });
            if (!me.leads) {
                if (me.thrown)
                    std::rethrow_exception(me.thrown);
                return me.status;
            }
            // The turn is ours, and so are the writers that queued behind us.
            std::deque<Writer*>& waiting = queue->second;
            // The batch already contains this writer, so a limit of 32 takes up to 31 from the
            // queue: with 40 waiting, 9 stay for a later turn.
            const size_t most = m_db.shared() ? 1 : m_most;
            while (!waiting.empty() && batch.size() < most) {
                batch.push_back(waiting.front());
                waiting.pop_front();
            }
        }
    }
    run_batch(scope, batch);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Writer* writer : batch) {
            if (writer == &me)
                continue;
            // Notified under the lock, because the Writer lives on the waiting thread's stack and
            // may be gone once that thread can take the mutex and return.
            writer->done = true;
            writer->woken.notify_one();
        }
    }
    if (me.thrown)
        std::rethrow_exception(me.thrown);
    return me.status;
}

void WriteQueue::run_batch(int64_t scope, const std::vector<Writer*>& batch) {
    // The next writers may start as soon as the commit is sent: the database
    // keeps them waiting until it is done.
    bool passed = false;
    // Passing twice would give the scope two leaders, hence the flag. The later calls of pass()
    // cover the cases where no commit was sent.
    const auto pass = [&] {
        if (!passed)
            pass_turn(scope);
        passed = true;
    };
    if (batch.size() == 1) {
        run_alone(scope, *batch.front(), pass);
        pass();
        return;
    }
    bool committed = false;
    std::exception_ptr after_sending;  // the commit went out, but whether it was done is unknown
    // The lease and the transaction end with this block. The solo runs further down take a
    // connection of their own, and on SQLite, with its single connection behind a plain mutex,
    // they would wait forever if this one were still held.
    try {
        const Lease db = m_db.connection();
        Transaction tx(*db, scope);
        if (tx.active()) {
            bool all_succeeded = true;
            for (Writer* writer : batch) {
                writer->status = (*writer->work)(*db);
                if (!writer->status.ok()) {
                    all_succeeded = false;
                    break;
                }
            }
            committed = all_succeeded && tx.commit(pass);
        }
    } catch (...) {
        // Whatever went wrong before the commit, each writer meets it again,
        // or not, on its own; after it, running them again might write twice.
        if (passed)
            after_sending = std::current_exception();
    }
    if (after_sending) {
        for (Writer* writer : batch) writer->thrown = after_sending;
    } else if (!committed) {
        // If the second of three works fails, the first is undone and the third has not run, so
        // all three run again in queue order.
        for (Writer* writer : batch) run_alone(scope, *writer, [] {});
    }
    pass();
}

void WriteQueue::run_alone(int64_t scope, Writer& writer, const std::function<void()>& sent) {
    writer.status = {};
    writer.thrown = nullptr;
    try {
        writer.status = in_transaction(m_db, scope, *writer.work, sent);
    } catch (...) {
        writer.thrown = std::current_exception();
    }
}

void WriteQueue::pass_turn(int64_t scope) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_waiting.find(scope);
    if (found == m_waiting.end())
        return;
    std::deque<Writer*>& waiting = found->second;
    if (waiting.empty()) {
        m_waiting.erase(found);
        return;
    }
    Writer* next = waiting.front();
    waiting.pop_front();
    // The entry stays in the map, as the turn changes hands without becoming free.
    next->leads = true;
    next->woken.notify_one();
}

}  // namespace utoserver
