#pragma once
// The protected file layout (docs/protected-file-format.md): a header with
// non-secret metadata, then AES-256-GCM segments of fixed size, each sealed
// under a nonce that carries its number and whether it is the last one.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace uto::vault {

constexpr char kMagic[8] = {'U', 'T', 'O', 'V', 'A', 'U', 'L', 'T'};
constexpr uint8_t kFormatVersion = 1;
constexpr uint32_t kDefaultSegmentSize = 1u << 19;
constexpr uint32_t kMinSegmentSize = 4096;
constexpr uint32_t kMaxSegmentSize = 64u << 20;
constexpr uint32_t kMaxMetadataSize = 64u << 10;
constexpr size_t kTagSize = 16;
constexpr size_t kSaltSize = 32;
constexpr size_t kPrefixSize = 7;
constexpr size_t kKeyCheckSize = 16;
constexpr size_t kDigestSize = 32;
constexpr size_t kFixedHeaderSize = 87;  // everything before the metadata
constexpr size_t kKeySize = 32;

struct Header {
    uint8_t version = kFormatVersion;
    uint8_t generation = 2;
    uint32_t segment_size = kDefaultSegmentSize;
    uint64_t plain_size = 0;
    std::array<unsigned char, kSaltSize> salt{};
    std::array<unsigned char, kPrefixSize> prefix{};
    std::array<unsigned char, kKeyCheckSize> key_check{};
    std::string metadata;                             // UTF-8 JSON object
    std::array<unsigned char, kDigestSize> digest{};  // SHA-256 of all bytes before it

    uint64_t header_size() const { return kFixedHeaderSize + metadata.size() + kDigestSize; }
    uint64_t segment_count() const;
    uint32_t plain_length(uint64_t index) const;
    uint64_t file_size() const;
    uint64_t segment_offset(uint64_t index) const;
};

// Fills salt and prefix with fresh random bytes.
bool randomize(Header& header);
// Serializes the header and stores its digest in `header.digest`.
std::vector<unsigned char> encode(Header& header);
// Reads a header from the first bytes of a file. `bytes` may hold more than the header.
bool decode(const std::vector<unsigned char>& bytes, Header& header, std::string& error);
// How many leading bytes `decode` needs to know the full header size, and that size.
bool header_size_from_prefix(const unsigned char* bytes, size_t len, uint64_t& size, std::string& error);

struct Keys {
    std::array<unsigned char, kKeySize> aes{};
    std::array<unsigned char, kKeyCheckSize> check{};
};
// Per-file keys from the content key text and the header's salt and generation.
bool derive_keys(const std::string& key_text, const Header& header, Keys& keys);

std::array<unsigned char, 12> segment_nonce(const Header& header, uint64_t index);

}  // namespace uto::vault
