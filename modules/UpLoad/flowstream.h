#pragma once
// Sends a file to the bandwidth server while the program is still writing it.
// One PATCH carries the bytes as they are written, all but the last few; those
// follow once the writing has finished, with the whole file's SHA-256, and the
// server checks every stored byte against it before it publishes the file.
// Whatever goes wrong on the way, the finished file is then sent by
// flow_send, which resumes or starts over as usual.
#include "flowupload.h"
#include "outcome.h"
#include "share/iupstream.h"

namespace upload {

enum class StreamEnd {
    sent,       // the server holds the whole file, checked
    fall_back,  // the file is complete on disk and `job.sha256_hex` holds its digest: send it
    stop        // cancelled, or the program gave the file up: `outcome` says so
};

// The bytes held back for the request that declares the digest.
constexpr int64_t stream_tail_bytes = 64 * 1024;

StreamEnd flow_stream(FlowJob& job, share::IUpStream& stream, Outcome& outcome);

}  // namespace upload
