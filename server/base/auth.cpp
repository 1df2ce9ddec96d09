/*
 * Wraps OpenSSL's digests, PBKDF2 and random generator, with results as lower-case hex.
 * hash_password draws a salt and derives the hash; verify_password derives again with the stored
 * salt and count and compares the two texts. A failed OpenSSL call comes back as an empty string,
 * so callers have to test for that.
 */
#include "auth.h"
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

namespace utoserver::auth {

namespace {

std::string digest_hex(const EVP_MD* md, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), out, &size, md, nullptr) != 1)
        return {};
    return to_hex(out, size);
}

// The salt goes in as its hex text, not as the bytes it spells; decoding it first would make every
// stored hash fail to match.
std::string pbkdf2_hex(const std::string& digest, const std::string& salt, int iterations) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(digest.data(), static_cast<int>(digest.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof out, out) != 1)
        return {};
    return to_hex(out, sizeof out);
}

}  // namespace

std::string random_hex(int bytes) {
    std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
    if (RAND_bytes(buffer.data(), bytes) != 1)
        return {};
    return to_hex(buffer.data(), buffer.size());
}

std::string md5_hex(const std::string& text) {
    return digest_hex(EVP_md5(), text);
}

std::string sha256_hex(const std::string& text) {
    return digest_hex(EVP_sha256(), text);
}

PasswordHash hash_password(const std::string& digest, int iterations) {
    PasswordHash result;
    result.salt = random_hex(16);
    result.iterations = iterations;
    // Without a salt the hash stays empty, which verify_password refuses.
    if (!result.salt.empty())
        result.hash = pbkdf2_hex(digest, result.salt, iterations);
    return result;
}

bool verify_password(const std::string& digest, const PasswordHash& stored) {
    // A failed derivation also gives an empty text, which would equal an empty stored hash;
    // refusing that first prevents the match.
    if (stored.hash.empty() || stored.iterations <= 0)
        return false;
    return equal_constant_time(pbkdf2_hex(digest, stored.salt, stored.iterations), stored.hash);
}

bool equal_constant_time(const std::string& a, const std::string& b) {
    // Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string to_hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

}  // namespace utoserver::auth
