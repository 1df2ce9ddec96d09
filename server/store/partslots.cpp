#include "partslots.h"
#include <chrono>

namespace utoserver {

PartSlots::Slot& PartSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        m_slots = other.m_slots;
        other.m_slots = nullptr;
    }
    return *this;
}

void PartSlots::Slot::release() {
    if (!m_slots)
        return;
    {
        std::lock_guard<std::mutex> lock(m_slots->m_lock);
        ++m_slots->m_free;
    }
    m_slots->m_freed.notify_one();
    m_slots = nullptr;
}

PartSlots::Slot PartSlots::take(const std::function<bool()>& give_up) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_freed.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_free > 0; })) {
                --m_free;
                return Slot(this);
            }
        }
        // Asked without the lock: a slot is given back under its upload's own lock.
        if (give_up())
            return Slot();
    }
}

}  // namespace utoserver
