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

PartBuffer PartSlots::buffer(size_t capacity) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // One too small for this file's parts goes (files of over 80 GiB have larger parts).
        while (!m_kept.empty()) {
            PartBuffer kept = std::move(m_kept.back());
            m_kept.pop_back();
            if (kept.capacity() >= capacity) {
                kept.clear();
                return kept;
            }
        }
    }
    return PartBuffer(capacity);
}

void PartSlots::keep(PartBuffer bytes) {
    if (bytes.capacity() == 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_kept.size() < m_count)
        m_kept.push_back(std::move(bytes));
}

}  // namespace utoserver
