#pragma once
// Where the body of an upload request goes in a folder. The HTTP library hands
// it over in pieces of 4 KiB; here they are gathered into blocks of 1 MiB, each
// written to the file in one call and, when the bytes are digested, digested
// on a thread of its own while the next block fills: receiving, writing and
// digesting overlap instead of taking turns on the request's thread. A body
// read from its socket by the server itself skips the blocks: the kernel moves
// it from the socket to the file, and the digest reads it back from the page
// cache, so each byte is copied once on the way in instead of twice. The bytes
// are made durable in steps while they come (share::FlushBehind), so that the
// flush before a finished upload is answered finds little left to write.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace share {
class FlushBehind;
}

namespace utoserver {

class BodySource;
class StreamDigest;

class BodySink {
public:
    // `file` is open for reading and writing, at the position where the bytes
    // go; it stays the caller's. `digest` (may be null) sees every byte
    // written, in order.
    BodySink(int file, StreamDigest* digest);
    ~BodySink();
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // False once a write failed; nothing more is taken then.
    bool add(const char* data, size_t size);
    // Takes up to `count` bytes from `source`, moved to the file in the
    // kernel where the source can, else read into the blocks; how many were
    // taken (fewer when the source ended early or a write failed).
    int64_t receive(BodySource& source, int64_t count);
    // Writes what is gathered and waits until the digest has seen every written
    // byte and the flush under way has ended; false when a write, a flush or
    // the digest's read of the file failed. Also done by the destructor.
    bool finish();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
        int64_t at = -1;  // >= 0: the bytes are in the file from here, for the digest to read
    };
    // Writes the block being filled and hands it to the digest, if any; false on a write error.
    bool write_block();
    // Passes the block being filled to the digest.
    void hand_over();
    // A block to fill next, once the digest is not too far behind.
    void next_block();
    void digest_blocks();

    int m_file;
    int64_t m_position = 0;  // in the file, after the bytes written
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
    bool m_unread = false;  // the digest could not read written bytes back
    std::thread m_digester;
    std::unique_ptr<share::FlushBehind> m_flush;  // the caller's file, used until finish()
};

}  // namespace utoserver
