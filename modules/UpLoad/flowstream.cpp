#include "flowstream.h"

#include <algorithm>

#include "httpcall.h"
#include "progress.h"
#include "share/digeststate.h"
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
    // The same from m_at on, the bytes an earlier run kept first.
    int64_t bytes_at(char* buffer, size_t capacity);
    bool clear_key();
    // Where to send from when the writing went on with a file an earlier run
    // began: what the server holds of it, once those bytes are known to be this
    // file's; 0 after clearing what is another file's. False when the stream
    // cannot go on (the file on disk is sent once finished).
    bool resume_point(int64_t& from);
    bool send_body(int64_t from, int64_t end);
    bool send_tail(int64_t from, const std::string& tail, const std::string& sha256_hex);

    FlowJob& m_job;
    share::IUpStream& m_stream;
    std::string m_url;
    int64_t m_length = 0;
    int64_t m_first = 0;  // where the stream's bytes begin in the file
    int64_t m_at = 0;     // the file offset of the next byte taken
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

int64_t StreamSender::bytes_at(char* buffer, size_t capacity) {
    int64_t got = 0;
    if (m_at < m_first) {
        got = m_stream.kept(m_at, buffer, std::min<int64_t>(static_cast<int64_t>(capacity), m_first - m_at));
    } else {
        got = next_bytes(buffer, capacity);
    }
    if (got > 0) {
        m_at += got;
    }
    return got;
}

// A file made anew (with a salt of its own): whatever the server holds under
// the key belongs to another file.
bool StreamSender::clear_key() {
    return key_cleared(job_call(m_job, "DELETE", m_url).perform());
}

bool StreamSender::resume_point(int64_t& from) {
    from = 0;
    HttpReply head = job_call(m_job, "HEAD", m_url).perform();
    if (head.status != 200 || !head.transferred) {
        return false;
    }
    const int64_t offset = std::max<int64_t>(byte_count(head, "upload-offset"), 0);
    const int64_t length = byte_count(head, "upload-length");
    // A digest declared means the last request of the file began: only the
    // finished file can say whether it was this one.
    if (!head.header("upload-metadata").empty()) {
        return false;
    }
    if (length != m_length || offset > m_length) {
        return offset == 0 && length < 0 ? true : clear_key();
    }
    if (offset <= m_first) {
        from = offset;  // the rest of the kept bytes go first
        return true;
    }
    // The server holds more than this disk kept (lost with its page cache, a
    // torn write cut off): the bytes after the kept ones are made again, and
    // are sent on only once they are known to be the server's.
    share::DigestState sha256(share::DigestState::kSha256);
    if (!sha256.resume(m_stream.kept_sha256_state()) || static_cast<int64_t>(sha256.bytes()) != m_first) {
        return clear_key();
    }
    std::vector<char> buffer(1 << 20);
    while (m_at < offset) {
        const int64_t got = bytes_at(buffer.data(), static_cast<size_t>(std::min<int64_t>(
                                                        static_cast<int64_t>(buffer.size()), offset - m_at)));
        if (got <= 0) {
            return false;
        }
        sha256.update(buffer.data(), static_cast<size_t>(got));
    }
    HttpCall asked = job_call(m_job, "HEAD", m_url);
    asked.add_header("Upload-Offset-Digest: sha256");
    HttpReply held = asked.perform();
    std::string raw;
    const bool same = held.transferred && held.status == 200 && byte_count(held, "upload-offset") == offset &&
                      digest_from_hex(sha256.hex(), raw) &&
                      declared_digest(held.header("upload-offset-digest")) == raw;
    if (same) {
        from = offset;
        return true;
    }
    // Bytes of another file (or none the server can vouch for): they go, and
    // since the stream has moved past the start, the finished file is sent.
    clear_key();
    return false;
}

bool StreamSender::send_body(int64_t from, int64_t end) {
    // The server digests the bytes as they come, so the last request need not read them again.
    HttpCall patch = patch_call(m_job, m_url, from, m_length, "sha256-follows");
    patch.set_source_body(end - from,
                          [this](char* buffer, size_t capacity) { return bytes_at(buffer, capacity); });
    if (m_job.progress) {
        Progress* progress = m_job.progress;
        patch.set_progress([progress, from](int64_t sent) { progress->update(from + sent); });
    }
    HttpReply reply = patch.perform();
    if (reply.aborted) {
        m_cancelled = true;
    }
    return reply.read_errno < 0 && stored_up_to(reply, end);
}

bool StreamSender::send_tail(int64_t from, const std::string& tail, const std::string& sha256_hex) {
    std::string raw;
    if (!digest_from_hex(sha256_hex, raw)) {
        return false;
    }
    HttpCall patch = patch_call(m_job, m_url, from, m_length, digest_metadata(raw));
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
    if (m_length <= 0 || cancelled()) {
        return false;
    }
    m_first = m_at = std::min(m_stream.first_offset(), m_length);
    int64_t from = 0;
    if (m_first > 0 ? !resume_point(from) : !clear_key()) {
        return false;
    }
    if (m_at > from) {
        m_at = from;  // the bytes before come from the kept ones, read again
    }
    if (m_job.progress) {
        m_job.progress->start(m_length, from);
    }
    const int64_t head = std::max<int64_t>(from, m_length - stream_tail_bytes);
    if (head > from && !send_body(from, head)) {
        return false;
    }
    std::string tail(static_cast<size_t>(m_length - head), '\0');
    for (size_t have = 0; have < tail.size();) {
        const int64_t got = bytes_at(&tail[have], tail.size() - have);
        if (got <= 0) {
            return false;
        }
        have += static_cast<size_t>(got);
    }
    // Every byte was read, so the writer pushes no more: only its digest is awaited,
    // not the file on disk.
    const std::string sha256_hex = file_digest(false);
    return !sha256_hex.empty() && send_tail(head, tail, sha256_hex);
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
