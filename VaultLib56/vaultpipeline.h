#pragma once
// Moves segments through the stages at once: a reader thread, `workers`
// threads that transform them (the calling thread is one of them and reports
// progress), a writer thread that puts them out in order, and a thread for each
// further look at the written segments. A fixed set of buffers bounds the
// memory to a few segments.
#include "vaultfile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace uto::vault {

constexpr int kWorkers = 2;

struct PipelineJob {
    File* input = nullptr;
    File* output = nullptr;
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
    // transformed so far, before the last of them goes to the writer.
    std::function<void(uint64_t done)> progress;
    // Each sees every segment once it is written, in file order: the first on
    // the writer thread, every further one on a thread of its own, so that
    // their costs overlap. A buffer is read into again only after the last.
    std::vector<std::function<void(const unsigned char* buf, size_t len)>> written;
    const std::atomic<bool>* stop = nullptr;
};

bool run_pipeline(const PipelineJob& job, std::string& error);

}  // namespace uto::vault
