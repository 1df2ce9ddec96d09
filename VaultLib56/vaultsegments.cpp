/*
 * Hands out decrypted, verified segments to several threads at once and keeps the recently used
 * ones. A request goes through segment(), which answers from the cache or has load() read the
 * bytes, borrow a cipher and check the tag; the prefetching thread takes the same path just to
 * fill the cache. Separate mutexes guard the cache with its list of loads, the idle ciphers and
 * the queue of wishes, so a slow read blocks none of them. open() sets up the shared state without
 * those locks and has to finish before other threads use the store.
 */
#include "vaultsegments.h"

#include "vaultopen.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace uto::vault {

namespace {

// Original bytes of the segments waiting for the prefetching thread, whatever
// the segment size; older wishes beyond them are dropped.
constexpr size_t kWantedBytes = 4u << 20;
// Spare buffers kept for the next segments read.
constexpr size_t kSpareBuffers = 2;

}  // namespace

// Segment buffers come back here when the last holder lets go, so that a
// reader moving through a file does not pay for fresh memory every segment.
class SegmentStore::Buffers {
public:
    // The caller owns the returned buffer until give_back; load() ties the two together through a
    // shared_ptr deleter.
    std::vector<unsigned char>* take(size_t len) {
        std::vector<unsigned char>* buffer = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_spare.empty()) {
                buffer = m_spare.back().release();
                m_spare.pop_back();
            }
        }
        if (!buffer)
            buffer = new std::vector<unsigned char>();
        buffer->resize(len);
        return buffer;
    }

    void give_back(std::vector<unsigned char>* buffer) {
        // Declared before the lock and so destroyed after it: a surplus buffer is freed with the
        // mutex already released.
        std::unique_ptr<std::vector<unsigned char>> owned(buffer);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spare.size() < kSpareBuffers)
            m_spare.push_back(std::move(owned));
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> m_spare;
};

// At least one cipher is needed, or borrow_cipher would wait forever. The buffer pool is shared
// because a segment still held by a caller may outlive the store and returns its buffer there.
SegmentStore::SegmentStore(size_t cache_bytes, int parallel)
    : m_cache_bytes(cache_bytes), m_parallel(std::max(1, parallel)), m_buffers(std::make_shared<Buffers>()) {}

SegmentStore::~SegmentStore() {
    {
        std::lock_guard<std::mutex> lock(m_wanted_mutex);
        // Set under the mutex so that the prefetching thread cannot miss it between testing its
        // condition and going to sleep. The join then waits for a segment in progress, while
        // queued wishes are dropped.
        m_quit = true;
    }
    m_wanted_changed.notify_all();
    if (m_prefetcher.joinable())
        m_prefetcher.join();
}

bool SegmentStore::open(std::unique_ptr<ByteSource> source, const std::string& key, std::string& error) {
    m_source = std::move(source);
    Keys keys;
    if (!load_header(*m_source, m_header, error) || !check_file(*m_source, m_header, key, keys, error) ||
        !make_run_ciphers(m_header, keys, m_parallel, m_ciphers, error))
        return false;
    // m_idle only borrows these pointers; m_ciphers owns the objects, so both are emptied together
    // when open fails.
    for (const auto& cipher : m_ciphers) m_idle.push_back(cipher.get());
    // A cache of 4 MiB holds 8 segments of 512 KiB; a size of 0, as VaultReader passes, still
    // gives one slot.
    m_cache_slots = std::max<size_t>(1, m_cache_bytes / m_header.segment_size);
    m_wanted_max = std::max<size_t>(1, kWantedBytes / m_header.segment_size);
    // Decrypts the last segment as a trial, so an altered end of the file fails the open instead
    // of a later read. On success it stays in the cache.
    Plain last;
    if (!segment(m_header.segment_count() - 1, last, error)) {
        m_idle.clear();
        m_ciphers.clear();
        return false;
    }
    return true;
}

bool SegmentStore::segment(uint64_t index, Plain& plain, std::string& error) {
    plain.reset();
    if (m_ciphers.empty()) {
        error = "no protected file is open";
        return false;
    }
    if (index >= m_header.segment_count()) {
        error = "read beyond the end of the file";
        return false;
    }
    std::unique_lock<std::mutex> lock(m_cache_mutex);
    // Only one thread loads a given segment; others wanting it wait and look again. The loop is
    // needed because a loaded segment may be evicted before a waiter wakes, or its load may have
    // failed.
    while (!take_cached(index, plain)) {
        if (is_loading(index)) {
            // If that read fails, this thread reads again and meets the failure with its message.
            m_loaded.wait(lock);
            continue;
        }
        // Read and opened outside the lock: threads wait only for the segments they need.
        m_loading.push_back(index);
        lock.unlock();
        const bool ok = load(index, plain, error);
        // The index leaves m_loading and the segment enters the cache under one lock, so no thread
        // finds it in neither place and loads it twice.
        lock.lock();
        m_loading.erase(std::find(m_loading.begin(), m_loading.end(), index));
        if (ok)
            keep(index, plain);
        lock.unlock();
        m_loaded.notify_all();
        return ok;
    }
    return true;
}

// The caller holds m_cache_mutex. Each hit takes a new m_clock value, which makes the smallest
// `used` the least recently used entry.
bool SegmentStore::take_cached(uint64_t index, Plain& plain) {
    for (Cached& cached : m_cache) {
        if (cached.index == index) {
            cached.used = ++m_clock;
            plain = cached.plain;
            return true;
        }
    }
    return false;
}

void SegmentStore::keep(uint64_t index, const Plain& plain) {
    if (m_cache.size() < m_cache_slots) {
        m_cache.push_back({index, ++m_clock, plain});
        return;
    }
    // With `used` values 5, 3 and 9 the entry with 3 is replaced. Callers still holding that
    // segment keep its bytes, since the cache drops just its own reference.
    auto oldest = std::min_element(m_cache.begin(), m_cache.end(),
                                   [](const Cached& a, const Cached& b) { return a.used < b.used; });
    *oldest = {index, ++m_clock, plain};
}

bool SegmentStore::is_loading(uint64_t index) const {
    return std::find(m_loading.begin(), m_loading.end(), index) != m_loading.end();
}

bool SegmentStore::load(uint64_t index, Plain& plain, std::string& error) {
    const size_t len = m_header.plain_length(index) + kTagSize;
    // When the last holder lets go, the buffer returns to the pool. The deleter keeps its own
    // reference to the pool for that.
    std::shared_ptr<std::vector<unsigned char>> buffer(
        m_buffers->take(len),
        [buffers = m_buffers](std::vector<unsigned char>* b) { buffers->give_back(b); });
    size_t got = 0;
    if (!m_source->read_at(m_header.segment_offset(index), buffer->data(), len, got, error))
        return false;
    if (got != len) {
        error = "the protected file is truncated";
        return false;
    }
    // Borrowed only after the read is done, so a slow source does not keep a cipher from other
    // threads.
    SegmentCipher* cipher = borrow_cipher();
    const bool verified = cipher->open(index, buffer->data(), len);
    return_cipher(cipher);
    if (!verified) {
        // What GCM decrypted before the tag failed must not linger either.
        OPENSSL_cleanse(buffer->data(), len);
        error = segment_error(index, m_header.segment_count());
        return false;
    }
    // Cuts off the tag, so that the size of `plain` is the count of original bytes, which
    // VaultReader::read relies on.
    buffer->resize(len - kTagSize);
    plain = std::move(buffer);
    return true;
}

SegmentCipher* SegmentStore::borrow_cipher() {
    std::unique_lock<std::mutex> lock(m_cipher_mutex);
    m_cipher_free.wait(lock, [this] { return !m_idle.empty(); });
    SegmentCipher* cipher = m_idle.back();
    m_idle.pop_back();
    return cipher;
}

void SegmentStore::return_cipher(SegmentCipher* cipher) {
    {
        std::lock_guard<std::mutex> lock(m_cipher_mutex);
        m_idle.push_back(cipher);
    }
    m_cipher_free.notify_one();
}

void SegmentStore::prefetch(uint64_t index) {
    if (m_ciphers.empty() || index >= m_header.segment_count())
        return;
    {
        // Looks without take_cached, as a wish should not make a segment count as recently used.
        // The segment may still get loaded after this lock is released; segment() checks again, so
        // that costs nothing but a queue entry.
        std::lock_guard<std::mutex> lock(m_cache_mutex);
        const bool cached = std::any_of(m_cache.begin(), m_cache.end(),
                                        [index](const Cached& c) { return c.index == index; });
        if (cached || is_loading(index))
            return;
    }
    {
        std::lock_guard<std::mutex> lock(m_wanted_mutex);
        if (std::find(m_wanted.begin(), m_wanted.end(), index) != m_wanted.end())
            return;
        m_wanted.push_back(index);
        // With room for 8 wishes, the ninth pushes out the first: after a seek the newest matter
        // more.
        if (m_wanted.size() > m_wanted_max)
            m_wanted.pop_front();
        // Started at the first wish, under the mutex so that two callers cannot both start it.
        if (!m_prefetcher.joinable())
            m_prefetcher = std::thread(&SegmentStore::prefetch_loop, this);
    }
    m_wanted_changed.notify_one();
}

void SegmentStore::prefetch_loop() {
    for (;;) {
        uint64_t index = 0;
        {
            std::unique_lock<std::mutex> lock(m_wanted_mutex);
            m_wanted_changed.wait(lock, [this] { return m_quit || !m_wanted.empty(); });
            if (m_quit)
                return;
            index = m_wanted.front();
            m_wanted.pop_front();
        }
        Plain plain;
        std::string error;
        // The result is dropped on purpose: the gain is the cached segment, and a failure shows up
        // again, with its message, when a reader asks for it.
        segment(index, plain, error);
    }
}

}  // namespace uto::vault
