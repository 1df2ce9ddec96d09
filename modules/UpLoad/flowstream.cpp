#include "flowstream.h"

#include <algorithm>

#include "httpcall.h"
#include "progress.h"
#include "storagesigner.h"

namespace upload {

namespace {

// How long one wait for the writer lasts before the cancellation is looked at.
constexpr int wait_step_ms = 100;

class StreamSender {
public:
    StreamSender(FlowJob& job, share::IUpStream& stream)
        : m_job(job), m_stream(stream), m_url(encode_url(job.url)) {}
    StreamEnd run(Outcome& outcome);

private:
    // True when the server holds the whole file, sent as it was written.
    bool send_while_written();
    // Waits for the end of the writing: the file's digest, or "" when it was
    // given up or the upload cancelled. `on_disk`: until the file can be opened,
    // not only until every byte has been handed over.
    std::string file_digest(bool on_disk);
    // Waits for the end of the writing; fall_back with the digest in the job, or stop.
    StreamEnd wait_for_file(Outcome& outcome);
    bool cancelled() const { return m_job.cancelled && m_job.cancelled(); }
    // The next bytes of the file, waiting for the writer; 0 or less when none will come.
    int64_t next_bytes(char* buffer, size_t capacity);
    bool clear_key();
    bool send_body(int64_t length);
    bool send_tail(const std::string& tail, const std::string& sha256_hex);

    FlowJob& m_job;
    share::IUpStream& m_stream;
    std::string m_url;
    int64_t m_length = 0;
    bool m_cancelled = false;
};

int64_t StreamSender::next_bytes(char* buffer, size_t capacity) {
    for (;;) {
        const int64_t got = m_stream.read(buffer, static_cast<int64_t>(capacity), wait_step_ms);
        if (got != share::IUpStream::not_yet) {
            return got;
        }
        if (cancelled()) {
            m_cancelled = true;
            return share::IUpStream::broken;
        }
    }
}

// The file is new (written now, with a salt of its own): whatever the server
// holds under the key belongs to another file.
bool StreamSender::clear_key() {
    return key_cleared(job_call(m_job, "DELETE", m_url).perform());
}

bool StreamSender::send_body(int64_t length) {
    // The server digests the bytes as they come, so the last request need not read them again.
    HttpCall patch = patch_call(m_job, m_url, 0, m_length, "sha256-follows");
    patch.set_source_body(length, [this](char* buffer, size_t capacity) { return next_bytes(buffer, capacity); });
    if (m_job.progress) {
        Progress* progress = m_job.progress;
        patch.set_progress([progress](int64_t sent) { progress->update(sent); });
    }
    HttpReply reply = patch.perform();
    if (reply.aborted) {
        m_cancelled = true;
    }
    return reply.read_errno < 0 && stored_up_to(reply, length);
}

bool StreamSender::send_tail(const std::string& tail, const std::string& sha256_hex) {
    std::string raw;
    if (!digest_from_hex(sha256_hex, raw)) {
        return false;
    }
    const int64_t offset = m_length - static_cast<int64_t>(tail.size());
    HttpCall patch = patch_call(m_job, m_url, offset, m_length, digest_metadata(raw));
    patch.set_body(tail);
    HttpReply reply = patch.perform();
    if (reply.aborted) {
        m_cancelled = true;
    }
    return stored_up_to(reply, m_length);
}

std::string StreamSender::file_digest(bool on_disk) {
    std::string sha256_hex;
    while (!(on_disk ? m_stream.finished(sha256_hex, wait_step_ms) : m_stream.whole(sha256_hex, wait_step_ms))) {
        if (cancelled()) {
            m_cancelled = true;
            return {};
        }
    }
    return sha256_hex;
}

StreamEnd StreamSender::wait_for_file(Outcome& outcome) {
    const std::string sha256_hex = file_digest(true);
    // A file given up by the program is not sent: the program has cancelled
    // the upload, or is about to.
    if (m_cancelled || sha256_hex.empty()) {
        outcome = Outcome::cancelled();
        return StreamEnd::stop;
    }
    m_job.sha256_hex = sha256_hex;
    return StreamEnd::fall_back;
}

bool StreamSender::send_while_written() {
    while ((m_length = m_stream.length(wait_step_ms)) == share::IUpStream::not_yet && !cancelled()) {
    }
    if (m_length <= 0 || cancelled() || !clear_key()) {
        return false;
    }
    if (m_job.progress) {
        m_job.progress->start(m_length, 0);
    }
    const int64_t head = std::max<int64_t>(0, m_length - stream_tail_bytes);
    if (head > 0 && !send_body(head)) {
        return false;
    }
    std::string tail(static_cast<size_t>(m_length - head), '\0');
    for (size_t have = 0; have < tail.size();) {
        const int64_t got = next_bytes(&tail[have], tail.size() - have);
        if (got <= 0) {
            return false;
        }
        have += static_cast<size_t>(got);
    }
    // Every byte was read, so the writer pushes no more: only its digest is awaited,
    // not the file on disk.
    const std::string sha256_hex = file_digest(false);
    return !sha256_hex.empty() && send_tail(tail, sha256_hex);
}

StreamEnd StreamSender::run(Outcome& outcome) {
    // Attached first, before anything goes over the network: the writer waits
    // for a reader that is there, and goes on alone without one.
    if (m_stream.attach()) {
        const bool sent = send_while_written();
        m_stream.detach();  // from here the writer never waits for this reader
        if (sent) {
            if (m_job.progress) {
                m_job.progress->update(m_length);
            }
            return StreamEnd::sent;
        }
    }
    // Whatever went wrong, the finished file goes the usual way (or nothing, when cancelled).
    return wait_for_file(outcome);
}

}  // namespace

StreamEnd flow_stream(FlowJob& job, share::IUpStream& stream, Outcome& outcome) {
    return StreamSender(job, stream).run(outcome);
}

}  // namespace upload
