#pragma once
// Moves segments through the stages at once: a reader thread, `workers`
// threads that transform them (the calling thread is one of them and reports
// progress), and a thread for each later stage, which takes the transformed
// segments in file order (writing them out, digesting them, handing them on).
// A fixed set of buffers bounds the memory to a few segments.
#include "vaultfile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace uto::vault {

constexpr int kWorkers = 2;

// A step every transformed segment goes through, in file order; false stops the
// run with `why`.
using Stage = std::function<bool(uint64_t index, const unsigned char* buf, size_t len, std::string& why)>;

struct PipelineJob {
    File* input = nullptr;
    uint64_t count = 0;
    size_t buffer_size = 0;  // the largest segment, as read or as written
    std::function<uint64_t(uint64_t index)> in_offset;
    std::function<size_t(uint64_t index)> in_length;
    std::string short_input_error;
    // Runs on worker `worker` (0 is the calling thread, up to kWorkers - 1),
    // for any segment, in any order across workers. Sets `out_len`.
    std::function<bool(int worker, uint64_t index, unsigned char* buf, size_t in_len, size_t& out_len,
                       std::string& error)>
        transform;
    // Runs on the calling thread now and then, with the number of segments
    // transformed so far, before the last of them goes to the first stage.
    std::function<void(uint64_t done)> progress;
    // One after the other, each on a thread of its own, so that their costs
    // overlap. A buffer is read into again only after the last.
    std::vector<Stage> stages;
    // Names of the stages' threads (at most 13 characters), so that the cost of
    // each shows in the system's per-thread accounting; optional.
    std::vector<std::string> stage_names;
    const std::atomic<bool>* stop = nullptr;
};

bool run_pipeline(const PipelineJob& job, std::string& error);

// Writes each segment to `output`.
Stage write_stage(File& output);

}  // namespace uto::vault
