#pragma once
// Turns per key inside this process: the writers of one account wait here,
// one at a time, rather than each holding a database connection while it
// waits for the account's lock in the database — connections that the
// readers of every account need meanwhile. Turns are served in the order
// they were asked for, so no writer waits behind later ones.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace utoserver {

class Turns {
    // A writer waiting for its turn, woken alone when the turn passes to it
    // (waking every waiter to let one go costs a switch per waiter).
    struct Waiter {
        std::condition_variable woken;
        bool turn = false;
    };
    struct Queue {
        std::deque<Waiter*> waiting;
    };

public:
    // Waits for the key's turn and holds it while it lives.
    class Turn {
    public:
        Turn(Turns& turns, int64_t key) : m_turns(turns), m_key(key) { m_turns.take(key); }
        ~Turn() { m_turns.give(m_key); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Turns& m_turns;
        int64_t m_key;
    };

private:
    void take(int64_t key) {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto [found, first] = m_queues.try_emplace(key);
        if (first)
            return;  // nobody holds the key: the turn is ours
        Waiter me;
        found->second.waiting.push_back(&me);
        me.woken.wait(lock, [&] { return me.turn; });
    }
    // Hands the turn to the longest waiting writer; the queue goes with the
    // last one, so the map holds only keys in use.
    void give(int64_t key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_queues.find(key);
        if (found == m_queues.end())
            return;
        std::deque<Waiter*>& waiting = found->second.waiting;
        if (waiting.empty()) {
            m_queues.erase(found);
            return;
        }
        Waiter* next = waiting.front();
        waiting.pop_front();
        next->turn = true;
        next->woken.notify_one();
    }

    std::mutex m_mutex;
    std::map<int64_t, Queue> m_queues;
};

}  // namespace utoserver
