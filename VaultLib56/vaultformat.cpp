/*
 * Lays out the header of a protected file and computes what the segments behind it need: their
 * sizes, offsets, keys and nonces. Writing goes randomize, derive_keys, encode, since the keys
 * depend on the salt and the header stores the key check. Reading goes header_size_from_prefix,
 * then decode on the whole header. The Header object is the state they share, and its sizes must
 * be final before offsets or nonces are taken from it.
 */
#include "vaultformat.h"

#include <cstring>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace uto::vault {

namespace {

void put_be(std::vector<unsigned char>& out, uint64_t value, int bytes) {
    // Most significant byte first; bits above the given width are dropped. The value 258 in 4
    // bytes becomes 0, 0, 1, 2.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

uint64_t get_be(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// Offsets up to 16 are written as plain numbers below: signature at 0, version at 8, generation at
// 9, flags at 10, header size at 12. A moved field must change here, in encode and in decode
// together.
constexpr size_t kSegmentSizeAt = 16;
constexpr size_t kPlainSizeAt = 20;
constexpr size_t kSaltAt = 28;
constexpr size_t kPrefixAt = kSaltAt + kSaltSize;
constexpr size_t kKeyCheckAt = kPrefixAt + kPrefixSize;
constexpr size_t kMetadataLengthAt = kKeyCheckAt + kKeyCheckSize;
static_assert(kMetadataLengthAt + 4 == kFixedHeaderSize, "header layout");

}  // namespace

// An empty input still has one segment, so it too carries a tag. Otherwise rounds up: 1048577
// bytes in segments of 524288 give 3. segment_size must not be zero.
uint64_t Header::segment_count() const {
    if (plain_size == 0)
        return 1;
    return (plain_size + segment_size - 1) / segment_size;
}

// Every segment but the last is full. With 1048577 bytes in segments of 524288, index 2 starts at
// 1048576 and holds 1 byte; an index past the end holds 0.
uint32_t Header::plain_length(uint64_t index) const {
    const uint64_t start = index * segment_size;
    if (start >= plain_size)
        return 0;
    const uint64_t left = plain_size - start;
    return static_cast<uint32_t>(left < segment_size ? left : segment_size);
}

uint64_t Header::file_size() const {
    return header_size() + plain_size + segment_count() * kTagSize;
}

// The stride includes the tag after each segment, which holds because all segments before the last
// are full.
uint64_t Header::segment_offset(uint64_t index) const {
    return header_size() + index * (uint64_t(segment_size) + kTagSize);
}

// On false the salt may already be new while the prefix is not, so the header must not be used.
bool randomize(Header& header) {
    return RAND_bytes(header.salt.data(), kSaltSize) == 1 &&
           RAND_bytes(header.prefix.data(), kPrefixSize) == 1;
}

// Size, salt, prefix, key check and metadata must be set before this call, because the digest
// covers them all. Metadata above kMaxMetadataSize would be written but refused by decode.
std::vector<unsigned char> encode(Header& header) {
    std::vector<unsigned char> out(kMagic, kMagic + sizeof kMagic);
    out.push_back(header.version);
    out.push_back(header.generation);
    put_be(out, 0, 2);
    put_be(out, header.header_size(), 4);
    put_be(out, header.segment_size, 4);
    put_be(out, header.plain_size, 8);
    out.insert(out.end(), header.salt.begin(), header.salt.end());
    out.insert(out.end(), header.prefix.begin(), header.prefix.end());
    out.insert(out.end(), header.key_check.begin(), header.key_check.end());
    put_be(out, header.metadata.size(), 4);
    out.insert(out.end(), header.metadata.begin(), header.metadata.end());
    SHA256(out.data(), out.size(), header.digest.data());
    out.insert(out.end(), header.digest.begin(), header.digest.end());
    return out;
}

// The length test comes first because the later reads reach up to byte 86.
bool header_size_from_prefix(const unsigned char* bytes, size_t len, uint64_t& size, std::string& error) {
    if (len < kFixedHeaderSize) {
        error = "not a protected file (too short for a header)";
        return false;
    }
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        error = "not a protected file (unknown signature)";
        return false;
    }
    if (bytes[8] != kFormatVersion) {
        error = "unsupported protected file version " + std::to_string(bytes[8]);
        return false;
    }
    const uint64_t metadata = get_be(bytes + kMetadataLengthAt, 4);
    size = get_be(bytes + 12, 4);
    // The total is stored as well as the metadata length, and both must agree: 100 bytes of
    // metadata require 87 + 100 + 32 = 219. The cap also bounds what a caller allocates for the
    // header.
    if (metadata > kMaxMetadataSize || size != kFixedHeaderSize + metadata + kDigestSize) {
        error = "damaged header (inconsistent lengths)";
        return false;
    }
    return true;
}

bool decode(const std::vector<unsigned char>& bytes, Header& header, std::string& error) {
    uint64_t size = 0;
    if (!header_size_from_prefix(bytes.data(), bytes.size(), size, error))
        return false;
    if (bytes.size() < size) {
        error = "truncated header";
        return false;
    }
    const unsigned char* p = bytes.data();
    std::array<unsigned char, kDigestSize> digest{};
    // Checked before any field is stored, so a failure up to here leaves the caller's header
    // untouched. A refusal further down leaves it filled in.
    SHA256(p, size - kDigestSize, digest.data());
    if (std::memcmp(digest.data(), p + size - kDigestSize, kDigestSize) != 0) {
        error = "damaged header (checksum mismatch)";
        return false;
    }
    header.version = p[8];
    header.generation = p[9];
    header.segment_size = static_cast<uint32_t>(get_be(p + kSegmentSizeAt, 4));
    header.plain_size = get_be(p + kPlainSizeAt, 8);
    std::memcpy(header.salt.data(), p + kSaltAt, kSaltSize);
    std::memcpy(header.prefix.data(), p + kPrefixAt, kPrefixSize);
    std::memcpy(header.key_check.data(), p + kKeyCheckAt, kKeyCheckSize);
    header.metadata.assign(reinterpret_cast<const char*>(p + kFixedHeaderSize),
                           size - kFixedHeaderSize - kDigestSize);
    header.digest = digest;
    if (header.generation < 1 || header.generation > 2 || get_be(p + 10, 2) != 0) {
        error = "unsupported protected file (unknown generation or flags)";
        return false;
    }
    // Bounds first, so that no size computed from the header can overflow.
    if (header.segment_size < kMinSegmentSize || header.segment_size > kMaxSegmentSize ||
        header.plain_size > (uint64_t(1) << 60) || header.segment_count() > (uint64_t(1) << 32)) {
        error = "damaged header (bad sizes)";
        return false;
    }
    return true;
}

// One HKDF-SHA256 output of 48 bytes is split into 32 for the AES key and 16 for the key check.
// The generation is part of the info text, so the same key text and salt give different keys for
// each generation. On failure keys is left as it was.
bool derive_keys(const std::string& key_text, const Header& header, Keys& keys) {
    const std::string info = "UTOVAULT v1 generation " + std::to_string(header.generation);
    unsigned char out[kKeySize + kKeyCheckSize];
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, header.salt.data(), kSaltSize) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(key_text.data()),
                                         static_cast<int>(key_text.size())) > 0 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                          static_cast<int>(info.size())) > 0;
    size_t len = sizeof out;
    ok = ok && EVP_PKEY_derive(ctx, out, &len) > 0 && len == sizeof out;
    EVP_PKEY_CTX_free(ctx);
    if (ok) {
        std::memcpy(keys.aes.data(), out, kKeySize);
        std::memcpy(keys.check.data(), out + kKeySize, kKeyCheckSize);
    }
    OPENSSL_cleanse(out, sizeof out);
    return ok;
}

std::array<unsigned char, 12> segment_nonce(const Header& header, uint64_t index) {
    std::array<unsigned char, 12> nonce{};
    std::memcpy(nonce.data(), header.prefix.data(), kPrefixSize);
    // Bytes 7 to 10 hold the number and byte 11 marks the last segment: index 2 of 3 ends in 0, 0,
    // 0, 2, 1. A file cut after an earlier segment therefore fails to open, as that segment was
    // sealed with 0. decode allows at most 2^32 segments, so each index fits in four bytes.
    for (int i = 0; i < 4; ++i) nonce[kPrefixSize + i] = static_cast<unsigned char>(index >> (8 * (3 - i)));
    nonce[11] = index + 1 == header.segment_count() ? 1 : 0;
    return nonce;
}

}  // namespace uto::vault
