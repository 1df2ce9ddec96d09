/*
 * Gathers upload bytes into blocks, writes each one to the file on the request's thread and then
 * passes it, by ownership, to a second thread that digests it. A block travels from m_filling
 * through m_to_digest to the digest thread, then through m_free back to m_filling. Both queues,
 * m_closing and m_unread are shared under m_lock, while m_failed and m_position belong to the
 * request's thread alone. finish() comes last: it drains the queue, joins the thread and gathers
 * every kind of failure into one answer.
 */
#include "bodysink.h"
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include "filestore.h"
#include "share/flushbehind.h"
#include "uploaddigest.h"

namespace utoserver {

namespace {

constexpr size_t kBlockSize = 1 << 20;
// Blocks waiting for the digest at most, besides the one it works on; the
// receiving thread waits beyond that. With the one filling: 4 MiB a request.
constexpr size_t kBlocksAhead = 3;

}  // namespace

BodySink::BodySink(int file, StreamDigest* digest)
    : m_file(file), m_digest(digest), m_flush(std::make_unique<share::FlushBehind>(file, "flush")) {
    // A failed lseek gives -1, which becomes 0 here: a negative position handed on in Block::at
    // would mean that the bytes are already in memory.
    m_position = std::max<int64_t>(0, ::lseek(m_file, 0, SEEK_CUR));
    m_filling = std::make_unique<Block>();
    m_filling->bytes.reset(new char[kBlockSize]);
    if (m_digest)
        m_digester = std::thread(&BodySink::digest_blocks, this);
}

BodySink::~BodySink() {
    finish();
}

bool BodySink::add(const char* data, size_t size) {
    // A piece may straddle two blocks: with 1,048,000 bytes used, 4096 new ones split into 576
    // that fill the block and 3520 that start the next.
    while (size > 0 && !m_failed) {
        const size_t piece = std::min(size, kBlockSize - m_filling->used);
        std::memcpy(m_filling->bytes.get() + m_filling->used, data, piece);
        m_filling->used += piece;
        data += piece;
        size -= piece;
        if (m_filling->used == kBlockSize && write_block())
            next_block();
    }
    return !m_failed;
}

int64_t BodySink::receive(BodySource& source, int64_t count) {
    int64_t taken = 0;
    if (!source.can_move()) {
        while (taken < count && !m_failed) {
            // Never zero: a full block is replaced at once, and if its write failed the loop has
            // ended. A read of 0 bytes can therefore only come from the source.
            const size_t room = std::min<size_t>(kBlockSize - m_filling->used, static_cast<size_t>(count - taken));
            const size_t got = source.read(m_filling->bytes.get() + m_filling->used, room);
            if (got == 0)
                break;
            m_filling->used += got;
            taken += static_cast<int64_t>(got);
            if (m_filling->used == kBlockSize && write_block())
                next_block();
        }
        return taken;
    }
    // The bytes gathered so far go first.
    if (m_failed || !write_block())
        return 0;
    next_block();
    while (taken < count) {
        // At most one block's worth, because the digest thread reads the moved bytes back into
        // this block's buffer.
        const size_t wanted = static_cast<size_t>(std::min<int64_t>(count - taken, kBlockSize));
        const size_t moved = source.move_to(m_file, wanted);
        if (moved > 0 && m_digest) {
            // The buffer holds nothing yet; `at` tells the digest thread where to read. It must be
            // taken before m_position moves past these bytes.
            m_filling->at = m_position;
            m_filling->used = moved;
            hand_over();
            next_block();
        }
        m_position += static_cast<int64_t>(moved);
        m_flush->written(static_cast<uint64_t>(m_position));
        taken += static_cast<int64_t>(moved);
        if (moved < wanted) {
            // Short of an ended body: the file took no more.
            m_failed = !source.ended();
            break;
        }
    }
    return taken;
}

// With a digest, m_filling is null after a non-empty block was written, so next_block() must
// follow before more is gathered. An empty block is neither written nor handed over and stays in
// place.
bool BodySink::write_block() {
    size_t done = 0;
    const size_t used = m_filling->used;
    while (done < used) {
        const ssize_t wrote = ::write(m_file, m_filling->bytes.get() + done, used - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            m_failed = true;
            return false;
        }
        done += static_cast<size_t>(wrote);
        m_position += wrote;
    }
    m_flush->written(static_cast<uint64_t>(m_position));
    if (used == 0)
        return true;
    if (!m_digest) {
        m_filling->used = 0;
        return true;
    }
    hand_over();
    return true;
}

void BodySink::hand_over() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_to_digest.push_back(std::move(m_filling));
    }
    m_changed.notify_all();
}

void BodySink::next_block() {
    if (m_filling)
        return;  // written and kept: nobody else reads it
    std::unique_lock<std::mutex> lock(m_lock);
    // With three blocks queued and none free, this waits until the digest thread takes one up or
    // gives one back.
    m_changed.wait(lock, [this] { return !m_free.empty() || m_to_digest.size() < kBlocksAhead; });
    if (!m_free.empty()) {
        m_filling = std::move(m_free.back());
        m_free.pop_back();
    } else {
        m_filling = std::make_unique<Block>();
        m_filling->bytes.reset(new char[kBlockSize]);
    }
    m_filling->used = 0;
    // A reused block may still carry the position of moved bytes; left there, the digest would
    // read the file over what is gathered next.
    m_filling->at = -1;
}

// The first call does the work and later ones, such as the destructor's, only repeat its result.
// The last block is written before m_closing is set, so that it still gets digested.
bool BodySink::finish() {
    if (m_finished)
        return !m_failed;
    m_finished = true;
    if (!m_failed)
        write_block();
    if (m_digester.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closing = true;
        }
        m_changed.notify_all();
        m_digester.join();
        // Read without the lock, as the thread that sets it has been joined.
        m_failed = m_failed || m_unread;
    }
    // A step whose flush failed may never reach the disk, and the final flush need not say so.
    if (!m_flush->finish())
        m_failed = true;
    return !m_failed;
}

void BodySink::digest_blocks() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_to_digest.empty() || m_closing; });
        // Closing alone does not end the thread: blocks still queued are digested first.
        if (m_to_digest.empty())
            return;
        std::unique_ptr<Block> block = std::move(m_to_digest.front());
        m_to_digest.pop_front();
        lock.unlock();
        // Bytes the kernel moved are read back while the page cache still holds them.
        size_t read = block->at < 0 ? block->used : 0;
        // Skipped for gathered blocks, whose bytes are in memory. pread leaves the file's offset
        // alone, which the request's thread goes on writing at meanwhile.
        while (read < block->used) {
            const ssize_t got =
                ::pread(m_file, block->bytes.get() + read, block->used - read, static_cast<off_t>(block->at + read));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            read += static_cast<size_t>(got);
        }
        // Past a gap the digest is wrong whatever follows: nothing more is added.
        if (read == block->used && !m_unread)
            m_digest->add(block->bytes.get(), block->used);
        lock.lock();
        m_unread = m_unread || read != block->used;
        m_free.push_back(std::move(block));
        m_changed.notify_all();
    }
}

}  // namespace utoserver
