#pragma once
// Moves segments through three stages at once: a reader thread, the calling
// thread (which transforms them and reports progress), and a writer thread.
// A fixed set of buffers bounds the memory to a few segments.
#include "vaultfile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace uto::vault {

struct PipelineJob {
    File* input = nullptr;
    File* output = nullptr;
    uint64_t count = 0;
    size_t buffer_size = 0;  // the largest segment, as read or as written
    std::function<uint64_t(uint64_t index)> in_offset;
    std::function<size_t(uint64_t index)> in_length;
    std::string short_input_error;
    // Runs on the calling thread, segment by segment, in order. Sets `out_len`.
    std::function<bool(uint64_t index, unsigned char* buf, size_t in_len, size_t& out_len,
                       std::string& error)>
        transform;
    // Runs on the calling thread after a segment has gone to the writer.
    std::function<void(uint64_t index)> handed_over;
    const std::atomic<bool>* stop = nullptr;
};

bool run_pipeline(const PipelineJob& job, std::string& error);

}  // namespace uto::vault
