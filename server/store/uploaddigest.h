#pragma once
// The whole-file digest that binds a bandwidth-server upload to one file: the
// client declares it when the upload starts ("Upload-Metadata: sha256
// <Base64>"), HEAD returns it, and the stored bytes must match it before the
// file is published.
#include <openssl/evp.h>
#include "share/digeststate.h"
#include <cstdint>
#include <string>

namespace utoserver {

// Reads an Upload-Metadata value: its sha256 entry into lower-case hex (`hex`
// stays empty when there is none), and whether it holds "sha256-follows" (the
// digest comes with a later request, so the bytes are digested as they
// arrive). False when the sha256 entry is malformed (not Base64 of 32 bytes,
// or given twice) or the value is too long.
bool parse_upload_metadata(const std::string& metadata, std::string& hex, bool& follows);
// The Upload-Metadata value that declares `hex`.
std::string upload_digest_metadata(const std::string& hex);

// SHA-256 over bytes that arrive in pieces, and over a stored file's start.
class StreamDigest {
public:
    StreamDigest();
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void add(const char* data, size_t size);
    // Adds the first `length` bytes of the file at `path`; false when it has fewer.
    bool add_file(const std::string& path, int64_t length);
    std::string hex();
    // The digest of the bytes so far, which may be added to afterwards.
    std::string hex_so_far() const;

private:
    EVP_MD_CTX* m_ctx;
};

// SHA-256 whose state between whole blocks can be written down and taken up
// again, by another process: the bucket store carries it in the database from
// one part of an upload to the next, so the whole-file digest never needs the
// stored bytes read back.
class CarriedDigest {
public:
    void add(const char* data, size_t size) { m_digest.update(data, size); }
    // The state as text ("<chaining words in hex>:<bytes>", as the database
    // keeps it); empty unless the bytes so far are whole 64-byte blocks.
    std::string state() const;
    // Takes up a state written by state(); false when it is malformed.
    bool resume(const std::string& state);
    // The digest of the bytes so far, plus `tail` when given; the state stays.
    std::string hex(const char* tail = nullptr, size_t size = 0) const;

private:
    share::DigestState m_digest{share::DigestState::kSha256};
};

}  // namespace utoserver
