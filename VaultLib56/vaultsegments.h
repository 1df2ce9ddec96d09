#pragma once
// Verified segments of one protected file for readers that jump around (a
// player's seeks), from several threads at once. A few recently used segments
// are kept, so memory stays small whatever the size of the file.
#include "vaultcipher.h"
#include "vaultformat.h"
#include "vaultsource.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uto::vault {

class SegmentStore {
public:
    // The original bytes of one segment; only ever handed out once verified.
    using Plain = std::shared_ptr<const std::vector<unsigned char>>;

    // Keeps up to `cache_bytes` of original bytes (at least one segment) and
    // opens up to `parallel` segments at the same time.
    SegmentStore(size_t cache_bytes, int parallel);
    ~SegmentStore();
    SegmentStore(const SegmentStore&) = delete;
    SegmentStore& operator=(const SegmentStore&) = delete;

    // Checks the header, the length and the key, and verifies the last segment,
    // which proves the header authentic and the end of the file in place. Once.
    bool open(std::unique_ptr<ByteSource> source, const std::string& key, std::string& error);
    bool is_open() const { return !m_ciphers.empty(); }
    const Header& header() const { return m_header; }
    // Segment `index` (from 0), verified. Safe from any thread once open; a
    // segment another thread is reading is waited for, not read twice.
    bool segment(uint64_t index, Plain& plain, std::string& error);
    // Reads segment `index` into the cache on a thread of the store's own, so
    // that a reader moving on finds it ready; failures wait for segment().
    void prefetch(uint64_t index);

private:
    class Buffers;
    struct Cached {
        uint64_t index = 0;
        uint64_t used = 0;  // when it was last asked for
        Plain plain;
    };

    bool load(uint64_t index, Plain& plain, std::string& error);
    bool take_cached(uint64_t index, Plain& plain);
    void keep(uint64_t index, const Plain& plain);
    bool is_loading(uint64_t index) const;
    SegmentCipher* borrow_cipher();
    void return_cipher(SegmentCipher* cipher);
    void prefetch_loop();

    const size_t m_cache_bytes;
    const int m_parallel;
    std::unique_ptr<ByteSource> m_source;
    Header m_header;  // the ciphers refer to it
    Ciphers m_ciphers;
    std::shared_ptr<Buffers> m_buffers;  // shared with the segments handed out

    std::mutex m_cipher_mutex;
    std::condition_variable m_cipher_free;
    std::vector<SegmentCipher*> m_idle;

    std::mutex m_cache_mutex;  // guards the cache and what is being read
    std::condition_variable m_loaded;
    std::vector<Cached> m_cache;
    std::vector<uint64_t> m_loading;
    size_t m_cache_slots = 1;
    uint64_t m_clock = 0;

    std::mutex m_wanted_mutex;
    std::condition_variable m_wanted_changed;
    std::deque<uint64_t> m_wanted;
    size_t m_wanted_max = 1;
    bool m_quit = false;
    std::thread m_prefetcher;  // started by the first prefetch()
};

}  // namespace uto::vault
