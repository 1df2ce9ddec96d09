#pragma once
// The bytes of one part on its way to the bucket, in memory mapped for it
// alone and given back to the kernel when the buffer goes. Parts are filled
// on the thread that receives a request and let go on the one that recorded
// them; from the allocator, each arena kept what was let go on its thread,
// and an instance held about as much again as its parts.
#include <cstddef>

namespace utoserver {

class PartBuffer {
public:
    PartBuffer() = default;
    // Room for `capacity` bytes (std::bad_alloc when there is none).
    explicit PartBuffer(size_t capacity);
    ~PartBuffer();
    PartBuffer(PartBuffer&& other) noexcept;
    PartBuffer& operator=(PartBuffer&& other) noexcept;
    PartBuffer(const PartBuffer&) = delete;
    PartBuffer& operator=(const PartBuffer&) = delete;

    // Adds bytes at the end; no more than the room left.
    void append(const char* data, size_t size);
    // Where the next bytes go, for a reader to fill up to the room left, and
    // how many it put there.
    char* end() { return m_bytes + m_size; }
    void added(size_t size);
    void clear() { m_size = 0; }
    const char* data() const { return m_bytes; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }

private:
    char* m_bytes = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}  // namespace utoserver
