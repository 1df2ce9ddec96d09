#pragma once
// The whole-file digest that binds a bandwidth-server upload to one file: the
// client declares it when the upload starts ("Upload-Metadata: sha256
// <Base64>"), HEAD returns it, and the stored bytes must match it before the
// file is published.
#include <openssl/evp.h>
#include <cstdint>
#include <string>

namespace utoserver {

// Reads the sha256 entry of an Upload-Metadata value into lower-case hex;
// `hex` stays empty when the value has no such entry. False when the entry is
// malformed (not Base64 of 32 bytes, or given twice) or the value is too long.
bool parse_upload_digest(const std::string& metadata, std::string& hex);
// True when an Upload-Metadata value holds the entry "sha256-follows": the
// digest will be declared by a later request, so the bytes are to be digested
// as they arrive.
bool announces_upload_digest(const std::string& metadata);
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

private:
    EVP_MD_CTX* m_ctx;
};

}  // namespace utoserver
