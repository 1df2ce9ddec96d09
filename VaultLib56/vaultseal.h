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
};

// Writes under a temporary name beside `out_path` and renames onto it only when
// complete; on failure nothing is left behind. `total` is the final file size.
bool seal_file(const SealJob& job, uint64_t& total, std::string& error);

}  // namespace uto::vault
