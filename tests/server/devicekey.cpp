/*
 * Recovers a key that was wrapped for one P-256 public key, using OpenSSL. Both ways in,
 * DeviceKey::unwrap with a generated pair and unwrap_with with a given scalar, end in open(),
 * which runs ECDH, HKDF-SHA256 and AES-256-GCM in that order. The device's public point is needed
 * beside its private key, because it goes into the HKDF salt. Failures come back as empty arrays
 * or null keys, and open() refuses a null key, so callers need no checks between the steps.
 */
#include "devicekey.h"
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

namespace {

// The HKDF info string: it enters the derivation byte for byte and without its closing zero, so
// both sides must hold the same text.
const char* const kInfo = "UTO licence key v1";

// Builds a P-256 key from an uncompressed point, as a key pair when a scalar comes with it and as
// a public key when the scalar is empty. Null when OpenSSL refuses the values, such as a point off
// the curve. The caller frees the result.
EVP_PKEY* key_from(const QByteArray& point, const QByteArray& scalar) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    BIGNUM* number = scalar.isEmpty() ? nullptr
                                      : BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.constData()),
                                                  scalar.size(), nullptr);
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), point.size());
    if (number)
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, number);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, number ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    // Wipes the scalar's copy before freeing it; does nothing for a null number.
    BN_clear_free(number);
    return key;
}

// Multiplies the curve's generator by the scalar. The result is 65 bytes: the format byte 0x04,
// then X and Y of 32 bytes each. Empty when either step fails.
QByteArray public_point_of(const QByteArray& scalar) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* number =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.constData()), scalar.size(), nullptr);
    QByteArray out(65, '\0');
    if (EC_POINT_mul(group, point, number, nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<unsigned char*>(out.data()), out.size(), nullptr) != 65)
        out.clear();
    BN_clear_free(number);
    EC_POINT_free(point);
    EC_GROUP_free(group);
    return out;
}

// Borrows `device`, which stays the caller's to free, and frees only the peer key it builds
// itself. `bound` is not part of the sealed bytes: it is authenticated beside them, so another
// value makes the opening fail.
QByteArray open(EVP_PKEY* device, const QByteArray& device_public, const QByteArray& ephemeral_public,
                const QByteArray& nonce, const QByteArray& sealed, const QByteArray& bound) {
    EVP_PKEY* peer = key_from(ephemeral_public, {});
    // 12 bytes is GCM's default nonce length, which the context below relies on as it sets no
    // other. At least 16 sealed bytes are needed for the tag, or `length` would turn negative.
    if (!device || !peer || nonce.size() != 12 || sealed.size() < 16) {
        EVP_PKEY_free(peer);
        return {};
    }
    QByteArray shared(32, '\0');
    size_t size = 32;
    EVP_PKEY_CTX* ecdh = EVP_PKEY_CTX_new_from_pkey(nullptr, device, nullptr);
    bool ok = EVP_PKEY_derive_init(ecdh) == 1 && EVP_PKEY_derive_set_peer(ecdh, peer) == 1 &&
              EVP_PKEY_derive(ecdh, reinterpret_cast<unsigned char*>(shared.data()), &size) == 1 &&
              size == 32;
    EVP_PKEY_CTX_free(ecdh);
    EVP_PKEY_free(peer);
    // The order counts: the ephemeral point first, then the device's, 130 bytes in all. Swapped,
    // they give another key and the tag no longer matches.
    const QByteArray salt = ephemeral_public + device_public;
    unsigned char key[32];
    size_t key_size = sizeof key;
    EVP_PKEY_CTX* hkdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    ok = ok && EVP_PKEY_derive_init(hkdf) > 0 && EVP_PKEY_CTX_set_hkdf_md(hkdf, EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_salt(hkdf, reinterpret_cast<const unsigned char*>(salt.constData()),
                                     salt.size()) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_key(hkdf, reinterpret_cast<const unsigned char*>(shared.constData()), 32) >
             0 &&
         EVP_PKEY_CTX_add1_hkdf_info(hkdf, reinterpret_cast<const unsigned char*>(kInfo),
                                     int(strlen(kInfo))) > 0 &&
         EVP_PKEY_derive(hkdf, key, &key_size) > 0;
    EVP_PKEY_CTX_free(hkdf);
    // The tag is the last 16 bytes: 48 sealed bytes are 32 of ciphertext and 16 of tag.
    const int length = sealed.size() - 16;
    QByteArray plain(length, '\0');
    int written = 0, last = 0;
    EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
    QByteArray tag = sealed.right(16);
    // The order is GCM's: key and nonce, then the bound data (a null output marks it as such),
    // then the ciphertext, and the tag before the final call, which is the one that checks it. The
    // second update overwrites `written`, so it ends as the plaintext's length.
    ok = ok &&
         EVP_DecryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, key,
                            reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
         EVP_DecryptUpdate(gcm, nullptr, &written, reinterpret_cast<const unsigned char*>(bound.constData()),
                           bound.size()) == 1 &&
         EVP_DecryptUpdate(gcm, reinterpret_cast<unsigned char*>(plain.data()), &written,
                           reinterpret_cast<const unsigned char*>(sealed.constData()), length) == 1 &&
         EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(gcm, reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
    EVP_CIPHER_CTX_free(gcm);
    // The buffer already holds decrypted bytes when the tag proves wrong, so it is handed out only
    // if every step succeeded.
    return ok ? plain : QByteArray();
}

}  // namespace

struct DeviceKey::Pair {
    EVP_PKEY* key = nullptr;
    ~Pair() { EVP_PKEY_free(key); }
};

// When the key cannot be made or its point cannot be read, m_public is left empty.
DeviceKey::DeviceKey() : m_pair(std::make_unique<Pair>()) {
    m_pair->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    m_public.resize(65);
    size_t size = 0;
    if (!m_pair->key ||
        EVP_PKEY_get_octet_string_param(m_pair->key, OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char*>(m_public.data()), 65, &size) != 1)
        m_public.clear();
}

// Defined here because unique_ptr needs the complete Pair to delete it.
DeviceKey::~DeviceKey() = default;

// A member missing from `key` decodes to an empty array, which open() turns down, so an incomplete
// object gives a null key like a wrong one.
QByteArray DeviceKey::unwrap(const QJsonObject& key, const QString& video) const {
    return open(m_pair->key, m_public, QByteArray::fromBase64(key["ephemeral_key"].toString().toLatin1()),
                QByteArray::fromBase64(key["nonce"].toString().toLatin1()),
                QByteArray::fromBase64(key["sealed"].toString().toLatin1()), video.toUtf8());
}

QByteArray unwrap_with(const QByteArray& device_private, const QByteArray& ephemeral_public,
                       const QByteArray& nonce, const QByteArray& sealed, const QByteArray& bound) {
    // The scalar alone does not give the salt, so the public point is computed from it first.
    const QByteArray device_public = public_point_of(device_private);
    EVP_PKEY* device = key_from(device_public, device_private);
    const QByteArray plain = open(device, device_public, ephemeral_public, nonce, sealed, bound);
    EVP_PKEY_free(device);
    return plain;
}
