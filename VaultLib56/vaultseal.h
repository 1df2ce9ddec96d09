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
    // When set, hears where the run stands (a checkpoint text, see
    // vaultcheckpoint.h) each time more of the file is on the disk for good,
    // from any of the run's threads; a stopped run then leaves its temporary
    // file for a later run to go on with.
    std::function<void(const std::string& checkpoint)> checkpoint;
    // A checkpoint of an earlier run of the same output: this run goes on from
    // there when the temporary file it names is still there with the same
    // header, the key opens it, and the segments after the checkpoint that
    // verify are kept too (a torn one is cut off); otherwise it starts afresh.
    std::string resume_from;
    // With `resume_from`, before any other report: how many of the file's first
    // bytes were kept (0: none, the run started afresh) of the file's `total`,
    // the temporary file, and the SHA-256 state of the kept bytes
    // (share::DigestState); `output` then carries the bytes from `kept` on.
    std::function<void(uint64_t kept, uint64_t total, const std::string& part_path,
                       const std::string& sha256_state)>
        resumed;
};

// The finished file, known without reading it back.
struct Sealed {
    uint64_t size = 0;
    std::string md5, sha256;  // lower-case hex of every byte, header first
};

// Writes under a temporary name beside `out_path` and renames onto it only when
// complete; on failure nothing is left behind (but the temporary file of a
// stopped run with checkpoints) and `sealed` holds only the size the file
// would have had.
bool seal_file(const SealJob& job, Sealed& sealed, std::string& error);

}  // namespace uto::vault
