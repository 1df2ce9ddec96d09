#pragma once
// The parts all uploads of an instance have on their way to the bucket at
// once, and the buffers that hold them. Each part keeps its bytes in memory
// until the bucket has them, so that without a bound shared by the uploads
// the instance's memory grew by four parts for every upload that came; with
// it, each upload holds the part it fills and the instance a fixed number
// more, however many uploads come at once. A slot is held while a part is
// sent, never while a client is slow to send, so a slow client keeps no other
// upload waiting. A sent part's buffer is kept for the next part to fill, as
// many as there are slots, rather than mapped anew for each part.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>
#include "partbuffer.h"

namespace utoserver {

class PartSlots {
public:
    explicit PartSlots(int count) : m_free(count), m_count(static_cast<size_t>(count)) {}
    PartSlots(const PartSlots&) = delete;
    PartSlots& operator=(const PartSlots&) = delete;

    // One slot, given back when it is destroyed.
    class Slot {
    public:
        Slot() = default;
        ~Slot() { release(); }
        Slot(Slot&& other) noexcept : m_slots(other.m_slots) { other.m_slots = nullptr; }
        Slot& operator=(Slot&& other) noexcept;
        explicit operator bool() const { return m_slots != nullptr; }

    private:
        friend class PartSlots;
        explicit Slot(PartSlots* slots) : m_slots(slots) {}
        void release();
        PartSlots* m_slots = nullptr;
    };

    // A slot once one is free; an empty one if `give_up` turns true first (it is
    // asked at least every tenth of a second while waiting).
    Slot take(const std::function<bool()>& give_up);

    // An empty buffer with room for `capacity` bytes: a kept one where there is one.
    PartBuffer buffer(size_t capacity);
    // Keeps a buffer for the next part; beyond as many as there are slots it goes.
    void keep(PartBuffer bytes);

private:
    std::mutex m_lock;
    std::condition_variable m_freed;
    int m_free;
    const size_t m_count;
    std::vector<PartBuffer> m_kept;
};

}  // namespace utoserver
