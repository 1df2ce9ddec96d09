/*
 * Gathers incoming bytes into 1 MiB blocks and writes each full one to the file on the calling
 * thread. With a digest, a written block then moves through m_to_digest to a second thread and
 * comes back through m_free to be filled again, so one side at a time owns it and its bytes need
 * no lock. m_lock guards the two containers and m_closing, while m_filling and m_failed stay with
 * the calling thread. finish must be the last call, as it may leave no block to fill.
 */
#include "bodysink.h"
#include "filestore.h"
#include "uploaddigest.h"

#include <cstring>

namespace utoserver {

namespace {

constexpr size_t kBlockSize = 1 << 20;
// Blocks waiting for the digest at most, besides the one it works on; the
// receiving thread waits beyond that. With the one filling: 4 MiB a request.
constexpr size_t kBlocksAhead = 3;

}  // namespace

BodySink::BodySink(std::FILE* out, StreamDigest* digest) : m_out(out), m_digest(digest) {
    // Whole blocks go to the file: its own buffer would only copy them once more.
    std::setvbuf(m_out, nullptr, _IONBF, 0);
    m_filling = std::make_unique<Block>();
    m_filling->bytes.reset(new char[kBlockSize]);
    if (m_digest)
        m_digester = std::thread(&BodySink::digest_blocks, this);
}

BodySink::~BodySink() {
    finish();
}

bool BodySink::add(const char* data, size_t size) {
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
    while (taken < count && !m_failed) {
        // The room is the smaller of what the block and the request have left, so a source that
        // holds more than count bytes is not read past them.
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

bool BodySink::write_block() {
    const size_t used = m_filling->used;
    if (used == 0)
        return true;
    if (std::fwrite(m_filling->bytes.get(), 1, used, m_out) != used) {
        m_failed = true;
        return false;
    }
    if (!m_digest) {
        m_filling->used = 0;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The move leaves m_filling empty, which tells next_block that a new block is needed.
        m_to_digest.push_back(std::move(m_filling));
    }
    m_changed.notify_all();
    return true;
}

void BodySink::next_block() {
    if (m_filling)
        return;  // written and kept: nobody else reads it
    std::unique_lock<std::mutex> lock(m_lock);
    // If the digest thread has not yet started, three blocks can queue up; the fourth is allocated
    // only once it takes one, and after that blocks are reused.
    m_changed.wait(lock, [this] { return !m_free.empty() || m_to_digest.size() < kBlocksAhead; });
    if (!m_free.empty()) {
        m_filling = std::move(m_free.back());
        m_free.pop_back();
    } else {
        m_filling = std::make_unique<Block>();
        m_filling->bytes.reset(new char[kBlockSize]);
    }
    m_filling->used = 0;
}

bool BodySink::finish() {
    if (m_finished)
        return !m_failed;
    m_finished = true;
    if (!m_failed)
        write_block();
    if (m_digester.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Set under the lock, so the digest thread cannot miss it between testing its
            // condition and going to sleep.
            m_closing = true;
        }
        m_changed.notify_all();
        m_digester.join();
    }
    return !m_failed;
}

void BodySink::digest_blocks() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_to_digest.empty() || m_closing; });
        // Closing alone does not end the loop: blocks still queued are digested first.
        if (m_to_digest.empty())
            return;
        std::unique_ptr<Block> block = std::move(m_to_digest.front());
        m_to_digest.pop_front();
        // The lock is released while digesting, or the receiving thread could not queue its next
        // block meanwhile.
        lock.unlock();
        m_digest->add(block->bytes.get(), block->used);
        lock.lock();
        m_free.push_back(std::move(block));
        m_changed.notify_all();
    }
}

}  // namespace utoserver
