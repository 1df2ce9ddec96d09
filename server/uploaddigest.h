#pragma once
// The whole-file digest that binds a bandwidth-server upload to one file: the
// client declares it when the upload starts ("Upload-Metadata: sha256
// <Base64>"), HEAD returns it, and the stored bytes must match it before the
// file is published.
#include <openssl/evp.h>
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

private:
    EVP_MD_CTX* m_ctx;
};

}  // namespace utoserver
