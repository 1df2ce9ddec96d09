/*
 * Turns a secret and a device's public key into a Wrapped that the matching private key can undo.
 * wrap() drives one path: check the device point, get the licence's key pair, agree on a shared
 * secret, stretch it into an AES key, encrypt. The helpers report failure as null or false, and
 * wrap() turns each of these into an empty result. The file keeps no state between calls, so calls
 * do not affect one another.
 */
#include "licencewrap.h"
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <memory>

namespace utoserver::licencewrap {

namespace {

// One form byte and two 32-byte coordinates: 1 + 32 + 32 = 65.
const size_t kPointSize = 65;
// Serves for the private scalar and for the ECDH result, which on P-256 is one 32-byte coordinate.
const size_t kScalarSize = 32;
const size_t kNonceSize = 12;
const size_t kTagSize = 16;
// Enters the key derivation without its final zero, 18 bytes. The opening side must use the same
// bytes: another text here gives another wrapping key.
const char* const kInfo = "UTO licence key v1";

// One deleter for the OpenSSL types used here; the overload is picked by the pointer's type. The
// BIGNUM one also wipes the number, since it may hold a private scalar.
struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// A P-256 key from its encoded point and, for a key pair, its private scalar.
Owned<EVP_PKEY> key_from(const std::string& point, const BIGNUM* scalar) {
    // The builder keeps references to the pushed data and does not copy it, so `point` and
    // `scalar` must live until OSSL_PARAM_BLD_to_param() has run.
    Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) !=
            1 ||
        (scalar && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) != 1))
        return nullptr;
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // The selection must fit what was pushed: with a scalar the result is a key pair able to
    // derive, without one a public key that serves only as the peer.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) !=
            1)
        return nullptr;
    return Owned<EVP_PKEY>(key);
}

Owned<EVP_PKEY> device_public_key(const std::string& encoded) {
    // Comes first because it costs almost nothing, and because OpenSSL would also read a
    // compressed point, which has to be refused here.
    if (!device_key_form(encoded))
        return nullptr;
    Owned<EVP_PKEY> key = key_from(encoded, nullptr);
    if (!key)
        return nullptr;
    // On the curve and not the point at infinity. P-256 has a cofactor of 1, so
    // such a point lies in the group: the full check's multiplication by the
    // group's order would only repeat it, at ten times the cost (36 µs against 3.6).
    Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    return check && EVP_PKEY_public_check_quick(check.get()) == 1 ? std::move(key) : nullptr;
}

// The licence's own key pair: made at random, or from the fixed scalar.
Owned<EVP_PKEY> ephemeral_key(const Fixed* fixed, std::string& point) {
    // Sized before use: both branches write the encoded point straight into this buffer and pass
    // its length as the limit.
    point.assign(kPointSize, '\0');
    if (!fixed) {
        Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        size_t size = 0;
        if (!key ||
            EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                            reinterpret_cast<unsigned char*>(&point[0]), point.size(),
                                            &size) != 1 ||
            size != kPointSize)
            return nullptr;
        return key;
    }
    if (fixed->ephemeral_private.size() != kScalarSize)
        return nullptr;
    // The fixed path has only the scalar, so the public point is computed from it as scalar times
    // the curve's generator; the scalar is read big-endian.
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    Owned<BIGNUM> scalar(BN_bin2bn(bytes(fixed->ephemeral_private), kScalarSize, nullptr));
    // The group may be null here; the test below then catches the null point, so the group needs
    // no check of its own.
    Owned<EC_POINT> public_point(group ? EC_POINT_new(group.get()) : nullptr);
    if (!public_point || !scalar ||
        EC_POINT_mul(group.get(), public_point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), public_point.get(), POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<unsigned char*>(&point[0]), point.size(), nullptr) != kPointSize)
        return nullptr;
    return key_from(point, scalar.get());
}

// Derives twice: the first call, without a buffer, only asks for the size. Anything but 32 bytes
// is refused before `secret` is touched.
bool shared_secret(EVP_PKEY* own, EVP_PKEY* peer, std::string& secret) {
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    size_t size = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &size) != 1 || size != kScalarSize)
        return false;
    secret.assign(size, '\0');
    return EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(&secret[0]), &size) == 1 &&
           size == kScalarSize;
}

// The array reference fixes the output at 32 bytes, an AES-256 key. These calls may return
// negative values as well as 0 on failure, hence the comparisons with > 0.
bool hkdf(const std::string& secret, const std::string& salt, unsigned char (&out)[32]) {
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // HKDF can give many lengths, so this is also the request: how many bytes to derive.
    size_t size = sizeof out;
    return ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
           EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
           EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), static_cast<int>(salt.size())) > 0 &&
           EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(secret), static_cast<int>(secret.size())) > 0 &&
           EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kInfo),
                                       static_cast<int>(std::char_traits<char>::length(kInfo))) > 0 &&
           EVP_PKEY_derive(ctx.get(), out, &size) > 0 && size == sizeof out;
}

bool seal(const unsigned char (&key)[32], const std::string& nonce, const std::string& plain,
          const std::string& bound, std::string& sealed) {
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    // Room for the ciphertext, as long as the plain text, and the tag after it: a 16-byte secret
    // gives 32 bytes.
    sealed.assign(plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(&sealed[0]);
    int written = 0, last = 0;
    // The order matters: the cipher first, then the nonce length, then key and nonce. Next `bound`
    // goes in with no output buffer, which makes it associated data, authenticated but not stored.
    // The tag exists only after the final step.
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) ==
               1 &&
           EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, bytes(nonce)) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &written, bytes(bound), static_cast<int>(bound.size())) ==
               1 &&
           EVP_EncryptUpdate(ctx.get(), out, &written, bytes(plain), static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), out + written, &last) == 1 && written + last == int(plain.size()) &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                               out + plain.size()) == 1;
}

}  // namespace

// The length is compared first, so an empty string is never indexed.
bool device_key_form(const std::string& device_key) {
    // Only the uncompressed form, which is what WebCrypto exports as "raw".
    return device_key.size() == kPointSize && device_key[0] == 0x04;
}

// wrap() makes the same check itself, so a caller need not call this before it.
bool valid_device_key(const std::string& device_key) {
    return device_public_key(device_key) != nullptr;
}

std::optional<Wrapped> wrap(const std::string& device_key, const std::string& secret,
                            const std::string& bound, const Fixed* fixed) {
    Owned<EVP_PKEY> device = device_public_key(device_key);
    // seal() reads exactly 12 bytes from the nonce, so a fixed one of another length must stop
    // here.
    if (!device || (fixed && fixed->nonce.size() != kNonceSize))
        return std::nullopt;
    Wrapped wrapped;
    Owned<EVP_PKEY> own = ephemeral_key(fixed, wrapped.ephemeral_key);
    if (!own)
        return std::nullopt;
    wrapped.nonce = fixed ? fixed->nonce : std::string(kNonceSize, '\0');
    if (!fixed && RAND_bytes(reinterpret_cast<unsigned char*>(&wrapped.nonce[0]), kNonceSize) != 1)
        return std::nullopt;
    std::string shared;
    unsigned char key[32];
    // Both public keys go into the salt: the wrapping key belongs to this pair and no other.
    const bool ok = shared_secret(own.get(), device.get(), shared) &&
                    hkdf(shared, wrapped.ephemeral_key + device_key, key) &&
                    seal(key, wrapped.nonce, secret, bound, wrapped.sealed);
    // Both wipes come before the result is looked at, so a failed derivation or encryption leaves
    // no key bytes behind either.
    OPENSSL_cleanse(key, sizeof key);
    // When the key agreement failed early this is empty: the length is 0 and nothing is written.
    OPENSSL_cleanse(&shared[0], shared.size());
    if (!ok)
        return std::nullopt;
    return wrapped;
}

}  // namespace utoserver::licencewrap
