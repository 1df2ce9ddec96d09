#pragma once
// Digests of texts and files: MD5 for passwords and files, and the 4 MiB-block
// SHA-1 content hash that object storage uses as an ETag.
#include <string>
#include <openssl/evp.h>

namespace uto {

// 32 lower-case hex digits of the bytes up to the NUL.
std::string md5_text(const char* text);
// 32 lower-case hex digits of the file's bytes; empty when it cannot be read.
std::string md5_file(const std::string& utf8_path);
// The same for SHA-256 (64 hex digits): more than twice as fast as MD5 where
// the processor has SHA instructions.
std::string sha256_file(const std::string& utf8_path);

// MD5 and SHA-256 (lower-case hex) of a file in one read; both empty when it
// cannot be read.
struct FileDigests {
    std::string md5;
    std::string sha256;
};
FileDigests file_digests(const std::string& utf8_path);

// Incremental SHA-1.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void reset();
    void update(const unsigned char* data, unsigned count);
    void final();
    void get_hash(unsigned char out[20]) const;

private:
    EVP_MD_CTX* context;
    unsigned char digest[20] = {0};
};

constexpr long long kContentHashBlock = 4LL * 1024 * 1024;
constexpr long long kContentHashMaxBlocks = 2550;

// The 28-character content hash; empty when the file cannot be read or has more
// blocks than the hash covers.
std::string content_hash(const std::string& utf8_path);

}  // namespace uto
