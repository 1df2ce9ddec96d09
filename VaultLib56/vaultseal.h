#pragma once
// Writing one protected file from an open source.
#include "vaultfile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace uto::vault {

struct SealJob {
    File* input = nullptr;
    uint64_t size = 0;  // of the source when the run began
    std::string out_path;
    int generation = 2;
    std::string metadata;
    std::string key;
    // Bytes of the protected file done so far, always below `total`; on the calling thread.
    std::function<void(uint64_t current, uint64_t total)> progress;
    const std::atomic<bool>* stop = nullptr;
    // Leaves the written file in the page cache, for a reader that comes right after.
    bool keep_cached = false;
    // When set, sees every byte of the file in order as it is made (before the
    // disk has it), with the file's size; never on the calling thread once the
    // segments begin.
    std::function<void(const unsigned char* data, size_t length, uint64_t total)> output;
    // With `output`: once every byte went there and they make a good file with this
    // SHA-256 (hex), before the file is flushed and named; on the calling thread.
    std::function<void(const std::string& sha256_hex)> output_done;
};

// The finished file, known without reading it back.
struct Sealed {
    uint64_t size = 0;
    std::string md5, sha256;  // lower-case hex of every byte, header first
};

// Writes under a temporary name beside `out_path` and renames onto it only when
// complete; on failure nothing is left behind and `sealed` holds only the size
// the file would have had.
bool seal_file(const SealJob& job, Sealed& sealed, std::string& error);

}  // namespace uto::vault
