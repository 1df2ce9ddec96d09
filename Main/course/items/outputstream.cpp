#include "course/items/outputstream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

OutputStream::OutputStream(size_t capacity)
    : m_ring(new char[std::max<size_t>(capacity, 1)]), m_capacity(std::max<size_t>(capacity, 1)) {}

OutputStream::~OutputStream() {
    if (m_kept_file >= 0)
        ::close(m_kept_file);
}

void OutputStream::start_at(int64_t kept, int64_t total, const std::string& part_path,
                            const std::string& sha256_state) {
    // Opened now, while it has this name: the writer renames it once it is complete.
    const int file = kept > 0 ? ::open(part_path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_kept_file >= 0)
        ::close(m_kept_file);
    m_kept_file = file;
    m_first = file >= 0 ? kept : 0;
    m_kept_sha256 = file >= 0 ? sha256_state : std::string();
    m_total = total;
    // Without the kept bytes the reader cannot have the start: it sends the
    // finished file from the disk instead.
    if (file < 0 && kept > 0)
        drop_locked();
    m_changed.notify_all();
}

int64_t OutputStream::first_offset() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_first;
}

std::string OutputStream::kept_sha256_state() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_kept_sha256;
}

int64_t OutputStream::kept(int64_t offset, char* buffer, int64_t capacity) {
    int file = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_kept_file < 0 || offset < 0 || offset >= m_first || m_closed)
            return broken;
        file = m_kept_file;
        capacity = std::min(capacity, m_first - offset);
    }
    // Read outside the lock, which the writer needs; the descriptor lives as long as the stream.
    const ssize_t got = ::pread(file, buffer, static_cast<size_t>(capacity), offset);
    return got > 0 ? got : broken;
}

// The caller must hold m_lock. Later pushes return at once, so the writer carries on without a
// reader.
void OutputStream::drop_locked() {
    m_dropped = true;
    m_attached = false;
    m_used = 0;
    m_start = 0;
    m_changed.notify_all();
}

void OutputStream::push(const unsigned char* data, int64_t length, int64_t total) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_total < 0) {
        m_total = total;
        m_changed.notify_all();
    }
    size_t left = static_cast<size_t>(std::max<int64_t>(length, 0));
    while (left > 0) {
        if (m_dropped || m_closed)
            return;
        // A full ring with no reader attached is given up rather than waited on, since nobody
        // would make room. After a wait the loop starts over, because the wake-up may have come
        // from a drop or a close.
        if (m_used == m_capacity) {
            if (!m_attached) {
                drop_locked();
                return;
            }
            m_changed.wait(lock, [this] { return m_used < m_capacity || m_dropped || m_closed; });
            continue;
        }
        // Copies stop at the physical end of the ring: with capacity 8, start 6 and 1 byte used,
        // `end` is 7 and one byte fits; the next round continues at 0.
        const size_t end = (m_start + m_used) % m_capacity;
        const size_t piece = std::min({left, m_capacity - m_used, m_capacity - end});
        std::memcpy(m_ring.get() + end, data, piece);
        m_used += piece;
        data += piece;
        left -= piece;
        m_changed.notify_all();
    }
}

void OutputStream::complete(const std::string& sha256_hex) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_complete = true;
    m_sha256 = sha256_hex;
    m_changed.notify_all();
}

void OutputStream::finish(const std::string& sha256_hex) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_complete = m_finished = true;
    m_sha256 = sha256_hex;
    m_changed.notify_all();
}

void OutputStream::close() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed = true;
    m_used = 0;
    m_changed.notify_all();
}

// Succeeds only while nothing has been lost, so a late reader still gets the stream from its first
// byte.
bool OutputStream::attach() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_dropped || m_closed)
        return false;
    m_attached = true;
    return true;
}

void OutputStream::detach() {
    std::lock_guard<std::mutex> lock(m_lock);
    drop_locked();
}

int64_t OutputStream::length(int wait_ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                       [this] { return m_total >= 0 || m_closed || m_dropped || m_complete; });
    if (m_closed || m_dropped || (m_total < 0 && m_complete))
        return broken;
    return m_total < 0 ? not_yet : m_total;
}

int64_t OutputStream::read(char* buffer, int64_t capacity, int wait_ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                       [this] { return m_used > 0 || m_closed || m_dropped || m_complete; });
    if (m_closed || m_dropped)
        return broken;
    // Buffered bytes are handed out before completion is reported. An empty digest at that point
    // counts as broken, not as a normal end.
    if (m_used == 0)
        return m_complete ? (m_sha256.empty() ? broken : end) : not_yet;
    const size_t piece = std::min({static_cast<size_t>(std::max<int64_t>(capacity, 0)), m_used,
                                   m_capacity - m_start});
    std::memcpy(buffer, m_ring.get() + m_start, piece);
    m_start = (m_start + piece) % m_capacity;
    m_used -= piece;
    m_changed.notify_all();
    return static_cast<int64_t>(piece);
}

bool OutputStream::finished(std::string& sha256_hex, int wait_ms) {
    return wait_for(m_finished, sha256_hex, wait_ms);
}

bool OutputStream::whole(std::string& sha256_hex, int wait_ms) {
    return wait_for(m_complete, sha256_hex, wait_ms);
}

// `done` is a reference to a member, so each wake-up sees its current value under the lock; a copy
// would never change.
bool OutputStream::wait_for(const bool& done, std::string& sha256_hex, int wait_ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return done || m_closed; });
    if (m_closed) {
        sha256_hex.clear();
        return true;
    }
    if (!done)
        return false;
    sha256_hex = m_sha256;
    return true;
}
