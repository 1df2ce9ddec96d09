/*
 * Maps anonymous pages for one buffer and counts how many bytes of them are filled; a move hands
 * the mapping on and leaves the source empty, so one object at a time owns it and unmaps it.
 */
#include "partbuffer.h"
#include <sys/mman.h>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace utoserver {

PartBuffer::PartBuffer(size_t capacity) : m_capacity(capacity) {
    if (capacity == 0)
        return;
    void* bytes = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED)
        throw std::bad_alloc();
    m_bytes = static_cast<char*>(bytes);
}

PartBuffer::~PartBuffer() {
    if (m_bytes)
        ::munmap(m_bytes, m_capacity);
}

PartBuffer::PartBuffer(PartBuffer&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

PartBuffer& PartBuffer::operator=(PartBuffer&& other) noexcept {
    if (this != &other) {
        // After the swaps other holds this object's old mapping; gone takes it over and unmaps it
        // at the end of the block, so the memory goes back now and not when other is destroyed.
        std::swap(m_bytes, other.m_bytes);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        PartBuffer gone(std::move(other));
    }
    return *this;
}

void PartBuffer::append(const char* data, size_t size) {
    if (size == 0)
        return;
    // Compared by subtraction because m_size + size could wrap, while m_size never exceeds
    // m_capacity.
    if (size > m_capacity - m_size)
        throw std::length_error("part buffer overfilled");
    std::memcpy(m_bytes + m_size, data, size);
    m_size += size;
}

void PartBuffer::added(size_t size) {
    if (size > m_capacity - m_size)
        throw std::length_error("part buffer overfilled");
    m_size += size;
}

}  // namespace utoserver
