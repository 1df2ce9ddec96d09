#pragma once
// Turns per key inside this process: the writers of one account wait here,
// one at a time, rather than each holding a database connection while it
// waits for the account's lock in the database — connections that the
// readers of every account need meanwhile.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace utoserver {

class Turns {
    struct Slot {
        std::mutex mutex;
        int users = 0;
    };

public:
    // Waits for the key's turn and holds it while it lives.
    class Turn {
    public:
        Turn(Turns& turns, int64_t key) : m_turns(turns), m_key(key), m_slot(turns.enter(key)) {
            m_slot->mutex.lock();
        }
        ~Turn() {
            m_slot->mutex.unlock();
            m_turns.leave(m_key);
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Turns& m_turns;
        int64_t m_key;
        Slot* m_slot;
    };

private:
    Slot* enter(int64_t key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = m_slots[key];
        if (!slot)
            slot = std::make_unique<Slot>();
        ++slot->users;
        return slot.get();
    }
    // The slot goes with its last user, so the map holds only keys in use.
    void leave(int64_t key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_slots.find(key);
        if (found != m_slots.end() && --found->second->users == 0)
            m_slots.erase(found);
    }

    std::mutex m_mutex;
    std::map<int64_t, std::unique_ptr<Slot>> m_slots;
};

}  // namespace utoserver
