#pragma once
// The reading side: open a protected file with its content key, look at its
// header, and read any byte range of the original (a player's seek). Every
// byte handed out comes from a segment whose tag has been checked.
#include "vaultexport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace uto {

struct VaultHeader {
    int version = 0;
    int generation = 0;         // 1 first-generation file, 2 second-generation
    uint32_t segment_size = 0;  // original bytes per segment
    uint64_t plain_size = 0;    // size of the original
    uint64_t segment_count = 0;
    uint64_t header_size = 0;  // bytes before the first segment
    uint64_t file_size = 0;    // expected size of the protected file
    std::string metadata;      // JSON object text (UTF-8)
};

// Reads the header without a key (its metadata is not secret). The header's
// own checksum is checked; its authenticity needs the key (VaultReader).
VAULT_EXPORT bool read_vault_header(const std::string& path, VaultHeader& header, std::string& error);

class VAULT_EXPORT VaultReader {
public:
    VaultReader();
    ~VaultReader();
    VaultReader(const VaultReader&) = delete;
    VaultReader& operator=(const VaultReader&) = delete;

    // Checks the header, the key and the file's length.
    bool open(const std::string& path, const std::string& key);
    const VaultHeader& header() const;
    // Reads up to `length` bytes of the original from `offset`; fewer only at its end.
    bool read(uint64_t offset, size_t length, std::string& out);
    std::string error() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Called with bytes of the original written so far and its size.
using VaultProgress = std::function<void(uint64_t current, uint64_t total)>;

// Decrypts the whole file to `out_path`; the output appears only when every
// segment has been verified. Nothing is left behind on failure.
VAULT_EXPORT bool decrypt_vault_file(const std::string& in_path, const std::string& out_path,
                                     const std::string& key, std::string& error,
                                     const VaultProgress& progress = {});

}  // namespace uto
