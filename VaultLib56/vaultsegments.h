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
#include <memory>
#include <mutex>
#include <string>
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
    // which proves the header authentic and the end of the file in place.
    bool open(std::unique_ptr<ByteSource> source, const std::string& key, std::string& error);
    bool is_open() const { return !m_ciphers.empty(); }
    const Header& header() const { return m_header; }
    // Segment `index` (from 0), verified. Safe from any thread once open.
    bool segment(uint64_t index, Plain& plain, std::string& error);

private:
    struct Cached {
        uint64_t index = 0;
        uint64_t used = 0;  // when it was last asked for
        Plain plain;
    };

    bool load(uint64_t index, Plain& plain, std::string& error);
    SegmentCipher* borrow_cipher();
    void return_cipher(SegmentCipher* cipher);

    const size_t m_cache_bytes;
    const int m_parallel;
    std::unique_ptr<ByteSource> m_source;
    Header m_header;  // the ciphers refer to it
    Ciphers m_ciphers;

    std::mutex m_cipher_mutex;
    std::condition_variable m_cipher_free;
    std::vector<SegmentCipher*> m_idle;

    std::mutex m_cache_mutex;
    std::vector<Cached> m_cache;
    size_t m_cache_slots = 1;
    uint64_t m_clock = 0;
};

}  // namespace uto::vault
