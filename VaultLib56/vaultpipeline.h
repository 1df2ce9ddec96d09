#pragma once
// Moves segments through the stages at once: a reader thread, `workers`
// threads that transform them (the calling thread is one of them and reports
// progress), and a thread for each later stage, which takes the transformed
// segments in file order (writing them out, digesting them, handing them on).
// The later stages work side by side, none waiting for another: the slowest
// sets the pace alone. A fixed set of buffers bounds the memory to a few
// segments.
#include "vaultfile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace uto::vault {

constexpr int kWorkers = 2;

// Room before each segment in its buffer, which the segment's place in the
// output can line up with the disk's blocks.
constexpr size_t kLeadRoom = 4096;

// A step every transformed segment goes through, in file order; false stops the
// run with `why`. The segment's bytes are shared with the other stages and are
// only read; the job's `lead` bytes before `buf` are for the writing stage.
using Stage = std::function<bool(uint64_t index, unsigned char* buf, size_t len, std::string& why)>;

struct PipelineJob {
    File* input = nullptr;
    uint64_t first = 0;  // segments before it are done already
    uint64_t count = 0;
    size_t buffer_size = 0;  // the largest segment, as read or as written
    std::function<uint64_t(uint64_t index)> in_offset;
    std::function<size_t(uint64_t index)> in_length;
    std::string short_input_error;
    // Where in its buffer segment `index` begins (below kLeadRoom), so that a
    // write can take it with the bytes before it in whole blocks; optional.
    std::function<size_t(uint64_t index)> lead;
    // Runs on worker `worker` (0 is the calling thread, up to kWorkers - 1),
    // for any segment, in any order across workers. Sets `out_len`.
    std::function<bool(int worker, uint64_t index, unsigned char* buf, size_t in_len, size_t& out_len,
                       std::string& error)>
        transform;
    // Runs on the calling thread now and then, with the number of segments
    // transformed so far, before the last of them goes to the first stage.
    std::function<void(uint64_t done)> progress;
    // Each on a thread of its own, so that their costs overlap; each sees every
    // segment in order. A buffer is read into again only once all are done with it.
    std::vector<Stage> stages;
    // Names of the stages' threads (at most 13 characters), so that the cost of
    // each shows in the system's per-thread accounting; optional.
    std::vector<std::string> stage_names;
    const std::atomic<bool>* stop = nullptr;
};

bool run_pipeline(const PipelineJob& job, std::string& error);

// Writes each segment to `output`; with the job's `lead`, which the writes
// then use to skip a copy.
Stage write_stage(File& output, std::function<size_t(uint64_t index)> lead = {});

}  // namespace uto::vault
