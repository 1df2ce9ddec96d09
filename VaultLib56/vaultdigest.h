#pragma once
// A running digest of bytes given in order, so that a file's digest comes out
// of the pass that writes it instead of a second read.
#include <cstddef>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace uto::vault {

// Lower-case hex of the bytes.
std::string hex_of(const unsigned char* data, size_t size);

class Digest {
public:
    explicit Digest(const EVP_MD* type);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, size_t len);
    // Lower-case hex of everything given; empty when the cryptographic library
    // failed at any point, so that a partial digest never passes for the file's.
    std::string finish();

private:
    EVP_MD_CTX* m_context;
    bool m_ok;
};

}  // namespace uto::vault
