/*
 * Wraps an OpenSSL digest so that the first failure sticks: later updates are ignored and `finish`
 * returns an empty string, as it also does when called a second time.
 */
#include "vaultdigest.h"

#include <openssl/evp.h>

namespace uto::vault {

Digest::Digest(const EVP_MD* type) : m_context(EVP_MD_CTX_new()) {
    m_ok = m_context && type && EVP_DigestInit_ex(m_context, type, nullptr) == 1;
}

Digest::~Digest() {
    EVP_MD_CTX_free(m_context);
}

void Digest::update(const void* data, size_t len) {
    if (m_ok && len > 0)
        m_ok = EVP_DigestUpdate(m_context, data, len) == 1;
}

std::string Digest::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &size) != 1)
        return {};
    m_ok = false;  // a context is finished only once
    return hex_of(digest, size);
}

std::string hex_of(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0xa7 becomes "a7" and leading zeros are kept.
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

}  // namespace uto::vault
