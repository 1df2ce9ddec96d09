#pragma once
// Seals and opens single segments. One object per thread: it keeps the
// expanded key so that each segment costs only its own work.
#include "vaultformat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace uto::vault {

class SegmentCipher {
public:
    SegmentCipher(const Header& header, const Keys& keys);
    ~SegmentCipher();
    SegmentCipher(const SegmentCipher&) = delete;
    SegmentCipher& operator=(const SegmentCipher&) = delete;

    bool ready() const { return m_ready; }
    // Encrypts `len` bytes in place and appends the tag at buf + len.
    bool seal(uint64_t index, unsigned char* buf, size_t len);
    // Decrypts a sealed segment (`len` includes the tag) in place; false when it does not verify.
    bool open(uint64_t index, unsigned char* buf, size_t len);

private:
    const Header& m_header;
    EVP_CIPHER_CTX* m_encrypt = nullptr;
    EVP_CIPHER_CTX* m_decrypt = nullptr;
    bool m_ready = false;
};

using Ciphers = std::vector<std::unique_ptr<SegmentCipher>>;
// One cipher per worker thread; empty when the library cannot set one up.
Ciphers make_ciphers(const Header& header, const Keys& keys, int count);
// The same for a run: the AES key is wiped as soon as the ciphers hold it, and a
// failure leaves a readable `error`.
bool make_run_ciphers(const Header& header, Keys& keys, int count, Ciphers& ciphers, std::string& error);

}  // namespace uto::vault
