#pragma once
// Password hashing, random secrets and digests. The client sends the MD5 digest
// of the password; only a salted, slow hash of that digest is ever stored.
#include <cstddef>
#include <string>

namespace utoserver::auth {

struct PasswordHash {
    std::string salt;  // hex
    std::string hash;  // hex
    int iterations = 0;
};

// Iterations for new hashes; each stored hash keeps its own count.
constexpr int kIterations = 120000;

// Lower-case hex of the bytes.
std::string to_hex(const unsigned char* data, size_t size);
// Lower-case hex of `bytes` random bytes from the system's generator; empty on failure.
std::string random_hex(int bytes);
std::string md5_hex(const std::string& text);
std::string sha256_hex(const std::string& text);
PasswordHash hash_password(const std::string& digest, int iterations = kIterations);
bool verify_password(const std::string& digest, const PasswordHash& stored);
bool equal_constant_time(const std::string& a, const std::string& b);

}  // namespace utoserver::auth
