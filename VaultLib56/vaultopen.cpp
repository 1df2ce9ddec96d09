/*
 * Settles whether a protected file can be opened, before its segments are decrypted. load_header
 * learns the header's length from the fixed part, reads the rest and decodes it; check_file then
 * holds that header against the source's size and the caller's key. The keys derived there are
 * what the ciphers are built from afterwards.
 */
#include "vaultopen.h"

#include <openssl/crypto.h>

namespace uto::vault {

bool load_header(ByteSource& source, Header& header, std::string& error) {
    std::vector<unsigned char> bytes(kFixedHeaderSize);
    size_t got = 0;
    uint64_t size = 0;
    if (!source.read_at(0, bytes.data(), bytes.size(), got, error))
        return false;
    if (!header_size_from_prefix(bytes.data(), got, size, error))
        return false;
    // The rest of the header only: a remote source pays for every byte asked.
    bytes.resize(size);
    if (!source.read_at(kFixedHeaderSize, bytes.data() + kFixedHeaderSize, size - kFixedHeaderSize, got,
                        error))
        return false;
    // After a short read, drops the zero bytes that resize put in, so that decode sees only what
    // arrived.
    bytes.resize(kFixedHeaderSize + got);
    return decode(bytes, header, error);
}

bool check_file(ByteSource& source, const Header& header, const std::string& key, Keys& keys,
                std::string& error) {
    uint64_t size = 0;
    if (!source.size(size, error))
        return false;
    // Length is checked before the key, so a cut-off copy is reported as such whatever the key.
    // With 1000 bytes expected and 990 there, 10 are missing.
    if (size < header.file_size()) {
        error = "the protected file is truncated (" + std::to_string(header.file_size() - size) +
                " bytes missing)";
        return false;
    }
    if (size > header.file_size()) {
        error = "the protected file has " + std::to_string(size - header.file_size()) +
                " unexpected bytes after its end";
        return false;
    }
    if (key.empty()) {
        error = "no content key given";
        return false;
    }
    if (!derive_keys(key, header, keys)) {
        error = "the cryptographic library failed to set up the keys";
        return false;
    }
    // Compares in constant time. A wrong key is named here instead of surfacing later as a segment
    // that does not verify.
    if (CRYPTO_memcmp(keys.check.data(), header.key_check.data(), kKeyCheckSize) != 0) {
        error = "wrong content key for this file";
        return false;
    }
    return true;
}

VaultHeader describe(const Header& header) {
    VaultHeader info;
    info.version = header.version;
    info.generation = header.generation;
    info.segment_size = header.segment_size;
    info.plain_size = header.plain_size;
    info.segment_count = header.segment_count();
    info.header_size = header.header_size();
    info.file_size = header.file_size();
    info.metadata = header.metadata;
    return info;
}

// `index` counts from 0 and the message from 1: index 0 of 8 reads "segment 1 of 8".
std::string segment_error(uint64_t index, uint64_t count) {
    return "segment " + std::to_string(index + 1) + " of " + std::to_string(count) +
           " does not verify: the file was altered or damaged";
}

}  // namespace uto::vault
