#include "vaultsegments.h"

#include "vaultopen.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace uto::vault {

SegmentStore::SegmentStore(size_t cache_bytes, int parallel)
    : m_cache_bytes(cache_bytes), m_parallel(std::max(1, parallel)) {}

SegmentStore::~SegmentStore() = default;

bool SegmentStore::open(std::unique_ptr<ByteSource> source, const std::string& key, std::string& error) {
    m_source = std::move(source);
    Keys keys;
    if (!load_header(*m_source, m_header, error) || !check_file(*m_source, m_header, key, keys, error) ||
        !make_run_ciphers(m_header, keys, m_parallel, m_ciphers, error))
        return false;
    for (const auto& cipher : m_ciphers) m_idle.push_back(cipher.get());
    m_cache_slots = std::max<size_t>(1, m_cache_bytes / m_header.segment_size);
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
    {
        std::lock_guard<std::mutex> lock(m_cache_mutex);
        for (Cached& cached : m_cache) {
            if (cached.index == index) {
                cached.used = ++m_clock;
                plain = cached.plain;
                return true;
            }
        }
    }
    // Read and opened outside the lock: threads wait only for their own segments.
    if (!load(index, plain, error))
        return false;
    std::lock_guard<std::mutex> lock(m_cache_mutex);
    for (const Cached& cached : m_cache) {
        if (cached.index == index)
            return true;  // another thread brought it in meanwhile
    }
    if (m_cache.size() < m_cache_slots) {
        m_cache.push_back({index, ++m_clock, plain});
    } else {
        auto oldest = std::min_element(m_cache.begin(), m_cache.end(),
                                       [](const Cached& a, const Cached& b) { return a.used < b.used; });
        *oldest = {index, ++m_clock, plain};
    }
    return true;
}

bool SegmentStore::load(uint64_t index, Plain& plain, std::string& error) {
    const size_t len = m_header.plain_length(index) + kTagSize;
    auto buffer = std::make_shared<std::vector<unsigned char>>(len);
    size_t got = 0;
    if (!m_source->read_at(m_header.segment_offset(index), buffer->data(), len, got, error))
        return false;
    if (got != len) {
        error = "the protected file is truncated";
        return false;
    }
    SegmentCipher* cipher = borrow_cipher();
    const bool verified = cipher->open(index, buffer->data(), len);
    return_cipher(cipher);
    if (!verified) {
        // What GCM decrypted before the tag failed must not linger either.
        OPENSSL_cleanse(buffer->data(), len);
        error = segment_error(index, m_header.segment_count());
        return false;
    }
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

}  // namespace uto::vault
