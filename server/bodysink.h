#pragma once
// Where the body of an upload request goes. The HTTP library hands it over in
// pieces of 4 KiB; here they are gathered into blocks of 1 MiB, each written to
// the file in one call and, when the bytes are digested, digested on a thread of
// its own while the next block fills: receiving, writing and digesting overlap
// instead of taking turns on the request's thread.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace utoserver {

class BodySource;
class StreamDigest;

class BodySink {
public:
    // `digest` (may be null) sees every byte written, in order.
    BodySink(std::FILE* out, StreamDigest* digest);
    ~BodySink();
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // False once a write failed; nothing more is taken then.
    bool add(const char* data, size_t size);
    // Reads up to `count` bytes from `source` straight into the blocks, with
    // no copy on the way; how many were taken (fewer when the source ended
    // early or a write failed).
    int64_t receive(BodySource& source, int64_t count);
    // Writes what is gathered and waits until the digest has seen every written
    // byte; false when a write failed. Also done by the destructor.
    bool finish();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
    };
    // Writes the block being filled and hands it to the digest, if any; false on a write error.
    bool write_block();
    // A block to fill next, once the digest is not too far behind.
    void next_block();
    void digest_blocks();

    std::FILE* m_out;
    StreamDigest* m_digest;
    bool m_failed = false;
    bool m_finished = false;
    std::unique_ptr<Block> m_filling;
    // Shared with the digest thread.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Block>> m_to_digest;
    std::vector<std::unique_ptr<Block>> m_free;
    bool m_closing = false;
    std::thread m_digester;
};

}  // namespace utoserver
