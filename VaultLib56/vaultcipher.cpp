/*
 * Encrypts and decrypts single segments in place with AES-256-GCM, one keyed OpenSSL context for
 * each direction. The constructor loads the key once, and each segment then sets only its own
 * nonce. The header's digest is authenticated along with every segment, so a segment verifies only
 * with the header and index it was sealed under. The header is held by reference and must outlive
 * the cipher unchanged.
 */
#include "vaultcipher.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace uto::vault {

SegmentCipher::SegmentCipher(const Header& header, const Keys& keys)
    : m_header(header), m_encrypt(EVP_CIPHER_CTX_new()), m_decrypt(EVP_CIPHER_CTX_new()) {
    m_ready = m_encrypt && m_decrypt &&
              EVP_EncryptInit_ex(m_encrypt, EVP_aes_256_gcm(), nullptr, keys.aes.data(), nullptr) == 1 &&
              EVP_DecryptInit_ex(m_decrypt, EVP_aes_256_gcm(), nullptr, keys.aes.data(), nullptr) == 1;
}

SegmentCipher::~SegmentCipher() {
    EVP_CIPHER_CTX_free(m_encrypt);
    EVP_CIPHER_CTX_free(m_decrypt);
}

bool SegmentCipher::seal(uint64_t index, unsigned char* buf, size_t len) {
    const auto nonce = segment_nonce(m_header, index);
    int out = 0;
    // GCM must never use one nonce twice under a key, so seal each index only once per header. The
    // buffer needs kTagSize spare bytes after `len`.
    if (!m_ready || len > INT_MAX ||
        EVP_EncryptInit_ex(m_encrypt, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        EVP_EncryptUpdate(m_encrypt, nullptr, &out, m_header.digest.data(), kDigestSize) != 1)
        return false;
    if (len > 0 && EVP_EncryptUpdate(m_encrypt, buf, &out, buf, static_cast<int>(len)) != 1)
        return false;
    return EVP_EncryptFinal_ex(m_encrypt, buf + len, &out) == 1 &&
           EVP_CIPHER_CTX_ctrl(m_encrypt, EVP_CTRL_GCM_GET_TAG, kTagSize, buf + len) == 1;
}

bool SegmentCipher::open(uint64_t index, unsigned char* buf, size_t len) {
    // The length test comes before the subtraction, which would otherwise wrap around. An empty
    // segment is just its tag.
    if (!m_ready || len < kTagSize || len - kTagSize > INT_MAX)
        return false;
    const size_t body = len - kTagSize;
    const auto nonce = segment_nonce(m_header, index);
    int out = 0;
    if (EVP_DecryptInit_ex(m_decrypt, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        EVP_DecryptUpdate(m_decrypt, nullptr, &out, m_header.digest.data(), kDigestSize) != 1)
        return false;
    if (body > 0 && EVP_DecryptUpdate(m_decrypt, buf, &out, buf, static_cast<int>(body)) != 1)
        return false;
    // The plaintext is already in `buf` before the tag is checked, so after false the buffer must
    // not be used.
    return EVP_CIPHER_CTX_ctrl(m_decrypt, EVP_CTRL_GCM_SET_TAG, kTagSize, buf + body) == 1 &&
           EVP_DecryptFinal_ex(m_decrypt, buf + body, &out) == 1;
}

Ciphers make_ciphers(const Header& header, const Keys& keys, int count) {
    Ciphers ciphers;
    for (int i = 0; i < count; ++i) {
        ciphers.push_back(std::make_unique<SegmentCipher>(header, keys));
        if (!ciphers.back()->ready())
            return {};
    }
    return ciphers;
}

bool make_run_ciphers(const Header& header, Keys& keys, int count, Ciphers& ciphers, std::string& error) {
    ciphers = make_ciphers(header, keys, count);
    // Wiped on failure too, so `keys` cannot serve a second call.
    OPENSSL_cleanse(keys.aes.data(), keys.aes.size());
    if (ciphers.empty())
        error = "the cryptographic library is not usable";
    return !ciphers.empty();
}

}  // namespace uto::vault
