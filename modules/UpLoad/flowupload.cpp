#include "flowupload.h"

#include <cstdlib>
#include <memory>

#include "backgrounddigest.h"
#include "flowstream.h"
#include "httpcall.h"
#include "localfile.h"
#include "progress.h"
#include "retry.h"
#include "storagesigner.h"

namespace upload {

namespace {

// The server answers a completed upload whose bytes do not match the declared
// digest with this status (and has dropped those bytes).
constexpr long status_digest_mismatch = 460;
// Deleting another file's bytes under the key and finding them back again
// means the server keeps them: give up rather than loop.
constexpr int max_discards = 3;
// From this size on, a file whose digest the program did not give is digested
// while its bytes go out (one request more); a smaller one is digested first.
constexpr int64_t digest_beside_min_bytes = 16 * 1024 * 1024;

bool is_web_address(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The final text for a status that trying again will not change.
Outcome refusal(long status) {
    switch (status) {
        case 401:
            return Outcome::failure(error_server, text::not_signed_in());
        case 403:
            return Outcome::failure(error_server, text::forbidden());
        case 400:
            return Outcome::failure(error_server, text::rejected());
        case 413:
            return Outcome::failure(error_server, text::no_room());
        case 404:
        case 405:
            return Outcome::failure(error_server, text::bad_address());
        default:
            return Outcome::failure(error_server, text::server_error() + std::to_string(status));
    }
}

// The server's status, with the reason it gave in a short plain text: a
// 503 says whether its storage or its database is gone.
std::string server_said(long status, const HttpReply& reply) {
    std::string reason;
    if (reply.header("content-type").rfind("text/plain", 0) == 0 && reply.body.size() <= 80) {
        for (const char c : reply.body) {
            if (c >= 0x20 && c < 0x7f)
                reason += c;
        }
    }
    return text::server_error() + std::to_string(status) +
           (reason.empty() ? std::string() : "（" + reason + "）");
}

Outcome transient_failure(const HttpReply& reply) {
    if (reply.transferred || reply.answered > 0)
        return Outcome::failure(error_server,
                                server_said(reply.transferred ? reply.status : reply.answered, reply));
    return Outcome::failure(error_network, text::cannot_connect() + reply.error);
}

// What the sender does after one step.
enum class Step {
    done,   // the server holds the whole file
    again,  // go on at once (the server moved forward, or old bytes were deleted)
    retry,  // a failure worth another attempt after a pause
    stop    // a final failure
};

class FlowSender {
public:
    explicit FlowSender(const FlowJob& job) : m_job(job), m_url(encode_url(job.url)) {}
    Outcome run();

private:
    bool cancelled() const { return m_job.cancelled && m_job.cancelled(); }
    HttpCall call(const char* method) const;
    // One round: ask what the server holds, drop it when it is another file's,
    // send the rest.
    Step round(Outcome& outcome);
    Step send_rest(int64_t offset, Outcome& outcome);
    // One PATCH of [offset, end): done when the server then holds the whole
    // file, again when it holds `end` bytes or moved forward.
    Step send_range(int64_t offset, int64_t end, const std::string& metadata, Outcome& outcome);
    Step discard(Outcome& outcome);
    void show_start(int64_t offset);
    // Replaces a digest the program gave by the file's own; false with the
    // reason in `outcome` when the file cannot be read.
    bool own_digest(Outcome& outcome);
    // The file's own digest in m_digest, waiting for it while it is still
    // being read beside the upload; false with the reason in `outcome`.
    bool digest_known(Outcome& outcome);
    // A digest the program gave, checked once against the file itself: again when
    // it was wrong (the round starts over with the file's own), stop when the file
    // cannot be read, done when it held or was never given.
    Step recheck_given_digest(Outcome& outcome);

    const FlowJob& m_job;
    std::string m_url;
    LocalFile m_file;
    std::string m_digest;         // SHA-256 of the local file, raw, unless m_digesting
    std::unique_ptr<BackgroundDigest> m_digesting;  // reads m_file, so declared after it
    bool m_digest_given = false;  // taken from the program, not yet read from the file
    int64_t m_server_offset = -1;
    int m_discards = 0;
    bool m_started = false;
};

HttpCall FlowSender::call(const char* method) const {
    return job_call(m_job, method, m_url);
}

void FlowSender::show_start(int64_t offset) {
    if (!m_job.progress) {
        return;
    }
    if (!m_started) {
        m_job.progress->start(m_file.size(), offset);
        m_started = true;
    } else if (offset < m_server_offset) {
        m_job.progress->restart(offset);
    }
}

Step FlowSender::round(Outcome& outcome) {
    HttpReply head = call("HEAD").perform();
    if (head.aborted) {
        outcome = Outcome::cancelled();
        return Step::stop;
    }
    if (transient(head.transferred, head.aborted, head.status)) {
        outcome = transient_failure(head);
        return Step::retry;
    }
    if (head.status != 200) {
        outcome = refusal(head.status);
        return Step::stop;
    }
    const int64_t size = m_file.size();
    const int64_t offset = std::max<int64_t>(byte_count(head, "upload-offset"), 0);
    const int64_t length = byte_count(head, "upload-length");
    const bool known = length >= 0;
    // Unfinished bytes stored with no digest (a file sent while it was written,
    // cut short) are continued: this upload declares the digest, and the server
    // checks every stored byte against it before it publishes the file.
    const std::string metadata = head.header("upload-metadata");
    if (!metadata.empty() && !digest_known(outcome)) {
        return Step::stop;
    }
    const bool same_file = metadata.empty() ? offset < size : declared_digest(metadata) == m_digest;
    // Bytes of another file (or of no file the server can name) are never resumed.
    if ((known && (length != size || !same_file)) || (!known && offset > 0) || offset > size) {
        return discard(outcome);
    }
    show_start(offset);
    m_server_offset = offset;
    if (known && offset == size) {
        // The server checked these bytes against the digest; a digest the
        // program gave must be the file's own before nothing is sent.
        return recheck_given_digest(outcome);
    }
    return send_rest(offset, outcome);
}

bool FlowSender::own_digest(Outcome& outcome) {
    std::string error;
    if (!m_file.sha256(m_digest, error, m_job.cancelled)) {
        outcome = error.empty() ? Outcome::cancelled()
                                : Outcome::failure(error_local, error);
        return false;
    }
    m_digest_given = false;
    return true;
}

bool FlowSender::digest_known(Outcome& outcome) {
    if (!m_digesting) {
        return true;
    }
    std::string error;
    const bool ok = m_digesting->wait(m_digest, error, m_job.cancelled);
    m_digesting.reset();
    if (!ok) {
        outcome = error.empty() ? Outcome::cancelled() : Outcome::failure(error_local, error);
    }
    return ok;
}

Step FlowSender::recheck_given_digest(Outcome& outcome) {
    if (!m_digest_given) {
        return Step::done;
    }
    const std::string given = m_digest;
    if (!own_digest(outcome)) {
        return Step::stop;
    }
    return m_digest != given ? Step::again : Step::done;
}

Step FlowSender::send_rest(int64_t offset, Outcome& outcome) {
    const int64_t size = m_file.size();
    // While the digest is still being read, all but the last bytes go out
    // declaring that it follows (the server digests them as they come); the
    // last ones declare it, and the server checks every stored byte against it.
    const int64_t head_end = size - stream_tail_bytes;
    if (m_digesting && head_end > offset) {
        const Step step = send_range(offset, head_end, "sha256-follows", outcome);
        if (step != Step::again || m_server_offset != head_end) {
            return step;
        }
        offset = head_end;
    }
    if (!digest_known(outcome)) {
        return Step::stop;
    }
    return send_range(offset, size, digest_metadata(m_digest), outcome);
}

Step FlowSender::send_range(int64_t offset, int64_t end, const std::string& metadata, Outcome& outcome) {
    const int64_t size = m_file.size();
    HttpCall patch = patch_call(m_job, m_url, offset, size, metadata);
    patch.set_file_body(m_file.fd(), offset, end - offset);
    if (m_job.progress) {
        Progress* progress = m_job.progress;
        patch.set_progress([progress, offset](int64_t sent) { progress->update(offset + sent); });
    }
    HttpReply reply = patch.perform();
    if (reply.read_errno >= 0) {
        outcome = Outcome::failure(error_local, read_failure(reply.read_errno, m_job.path));
        return Step::stop;
    }
    if (reply.aborted) {
        outcome = Outcome::cancelled();
        return Step::stop;
    }
    if (reply.transferred && (reply.status == 204 || reply.status == 200)) {
        int64_t now = byte_count(reply, "upload-offset");
        if (now == size) {
            return Step::done;
        }
        if (now == end) {
            m_server_offset = end;
            return Step::again;
        }
        // The server kept only part: ask again where to go on.
        outcome = Outcome::failure(error_server, text::no_progress());
        bool moved = now > offset;
        m_server_offset = std::max(m_server_offset, now);
        return moved ? Step::again : Step::retry;
    }
    if (reply.transferred && reply.status == status_digest_mismatch) {
        // The server dropped what it had; the next round starts from nothing.
        // A digest the program gave may be the one that is wrong.
        const Step checked = recheck_given_digest(outcome);
        if (checked != Step::done) {
            return checked;
        }
        outcome = Outcome::failure(error_server, text::digest_mismatch());
        return Step::retry;
    }
    if (reply.transferred && reply.status == 409) {
        // Another offset on the server: the next HEAD tells which.
        outcome = Outcome::failure(error_server, std::string(text::server_error()) + "409");
        return Step::retry;
    }
    if (transient(reply.transferred, reply.aborted, reply.status)) {
        outcome = transient_failure(reply);
        return Step::retry;
    }
    outcome = refusal(reply.status);
    return Step::stop;
}

Step FlowSender::discard(Outcome& outcome) {
    if (++m_discards > max_discards) {
        outcome = Outcome::failure(error_server, text::cannot_replace());
        return Step::stop;
    }
    HttpReply reply = call("DELETE").perform();
    if (reply.aborted) {
        outcome = Outcome::cancelled();
        return Step::stop;
    }
    if (key_cleared(reply)) {
        return Step::again;
    }
    if (transient(reply.transferred, reply.aborted, reply.status) || reply.status == 409) {
        outcome = transient_failure(reply);
        return Step::retry;
    }
    outcome = reply.status == 401 || reply.status == 403
                  ? refusal(reply.status)
                  : Outcome::failure(error_server, text::cannot_replace());
    return Step::stop;
}

Outcome FlowSender::run() {
    const Outcome refusal = job_refusal(m_job);
    if (!refusal.ok()) {
        return refusal;
    }
    std::string error;
    if (!m_file.open(m_job.path, error)) {
        return Outcome::failure(error_local, error);
    }
    std::string given;
    m_digest_given = digest_from_hex(m_job.sha256_hex, given);
    if (m_digest_given) {
        m_digest = given;
    } else if (m_file.size() >= digest_beside_min_bytes) {
        m_digesting = std::make_unique<BackgroundDigest>(m_file);
    } else {
        Outcome outcome;
        if (!own_digest(outcome)) {
            return outcome;
        }
    }
    int failures = 0;
    int64_t last_offset = -1;
    for (;;) {
        if (cancelled()) {
            return Outcome::cancelled();
        }
        Outcome outcome;
        Step step = round(outcome);
        if (step == Step::done) {
            if (m_job.progress) {
                m_job.progress->update(m_file.size());
            }
            return Outcome::success();
        }
        if (step == Step::stop) {
            return outcome;
        }
        if (step == Step::again) {
            continue;
        }
        // Progress on the server resets the budget of failures.
        if (m_server_offset > last_offset) {
            last_offset = m_server_offset;
            failures = 0;
        }
        if (++failures >= max_attempts) {
            return outcome;
        }
        if (!back_off(failures - 1, m_job.cancelled)) {
            return Outcome::cancelled();
        }
    }
}

}  // namespace

HttpCall job_call(const FlowJob& job, const char* method, const std::string& encoded_url) {
    HttpCall c(method, encoded_url);
    c.add_header("Authorization: Bearer " + job.token);
    c.set_abort_check(job.cancelled);
    return c;
}

HttpCall patch_call(const FlowJob& job, const std::string& encoded_url, int64_t offset, int64_t length,
                    const std::string& metadata) {
    HttpCall patch = job_call(job, "PATCH", encoded_url);
    patch.add_header("Upload-Offset: " + std::to_string(offset));
    patch.add_header("Upload-Length: " + std::to_string(length));
    patch.add_header("Upload-Metadata: " + metadata);
    patch.add_header("Content-Type: application/offset+octet-stream");
    return patch;
}

bool stored_up_to(const HttpReply& reply, int64_t offset) {
    return reply.transferred && (reply.status == 204 || reply.status == 200) &&
           byte_count(reply, "upload-offset") == offset;
}

Outcome job_refusal(const FlowJob& job) {
    if (!is_web_address(job.url)) {
        return Outcome::failure(error_config, text::bad_address());
    }
    if (job.token.empty()) {
        return Outcome::failure(error_config, text::not_signed_in());
    }
    return Outcome::success();
}

bool key_cleared(const HttpReply& reply) {
    return reply.transferred && (reply.status == 204 || reply.status == 200 || reply.status == 404);
}

bool digest_from_hex(const std::string& hex, std::string& raw) {
    return hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos &&
           from_hex(hex, raw);
}

int64_t byte_count(const HttpReply& reply, const char* name) {
    std::string value = reply.header(name);
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::strtoll(value.c_str(), nullptr, 10);
}

Outcome flow_send(const FlowJob& job) {
    return FlowSender(job).run();
}

std::string digest_metadata(const std::string& sha256) {
    return "sha256 " + base64(reinterpret_cast<const unsigned char*>(sha256.data()), sha256.size());
}

std::string declared_digest(const std::string& metadata) {
    std::string found;
    size_t start = 0;
    while (start <= metadata.size()) {
        size_t end = metadata.find(',', start);
        if (end == std::string::npos) {
            end = metadata.size();
        }
        std::string pair = metadata.substr(start, end - start);
        pair.erase(0, pair.find_first_not_of(' '));
        auto space = pair.find(' ');
        if (pair.substr(0, space) == "sha256") {
            std::string raw;
            if (!found.empty() || space == std::string::npos || !base64_decode(pair.substr(space + 1), raw) ||
                raw.size() != 32) {
                return {};
            }
            found = raw;
        }
        start = end + 1;
    }
    return found;
}

}  // namespace upload
