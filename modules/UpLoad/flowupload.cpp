#include "flowupload.h"

#include <cstdlib>

#include "httpcall.h"
#include "localfile.h"
#include "progress.h"
#include "retry.h"
#include "storagesigner.h"

namespace upload {

namespace {

bool is_web_address(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Reads the server's Upload-Offset; -1 when missing or malformed.
int64_t offset_of(const HttpReply& reply) {
    std::string value = reply.header("upload-offset");
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::strtoll(value.c_str(), nullptr, 10);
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

class FlowSender {
public:
    explicit FlowSender(const FlowJob& job) : m_job(job), m_url(encode_url(job.url)) {}
    Outcome run();

private:
    bool cancelled() const { return m_job.cancelled && m_job.cancelled(); }
    HttpCall call(const char* method) const;
    // One round: ask the offset, send the rest. Sets `done` when the server holds it all.
    Outcome round(bool& done, bool& retry);

    const FlowJob& m_job;
    std::string m_url;
    LocalFile m_file;
    int64_t m_server_offset = -1;
    bool m_sent_once = false;
    bool m_started = false;
};

HttpCall FlowSender::call(const char* method) const {
    HttpCall c(method, m_url);
    c.add_header("Authorization: Bearer " + m_job.token);
    c.set_abort_check(m_job.cancelled);
    return c;
}

Outcome FlowSender::round(bool& done, bool& retry) {
    done = false;
    retry = false;
    HttpReply head = call("HEAD").perform();
    if (head.aborted) {
        return Outcome::failure(error_cancelled, text::cancelled());
    }
    if (transient(head.transferred, head.aborted, head.status)) {
        retry = true;
        return Outcome::failure(head.transferred ? error_server : error_network,
                                head.transferred ? text::server_error() + std::to_string(head.status)
                                                 : text::cannot_connect() + head.error);
    }
    if (head.status != 200) {
        return refusal(head.status);
    }
    int64_t offset = std::max<int64_t>(offset_of(head), 0);
    int64_t size = m_file.size();
    m_server_offset = offset;
    if (offset > size) {
        return Outcome::failure(error_server, text::server_bigger());
    }
    if (!m_started && m_job.progress) {
        m_job.progress->start(size, offset);
        m_started = true;
    }
    // An empty file still needs one request to exist on the server.
    if (offset == size && (size > 0 || m_sent_once)) {
        done = true;
        return Outcome::success();
    }

    HttpCall patch = call("PATCH");
    patch.add_header("Upload-Offset: " + std::to_string(offset));
    patch.add_header("Upload-Length: " + std::to_string(size));
    patch.add_header("Content-Type: application/offset+octet-stream");
    patch.set_file_body(m_file.fd(), offset, size - offset);
    if (m_job.progress) {
        Progress* progress = m_job.progress;
        patch.set_progress([progress, offset](int64_t sent) { progress->update(offset + sent); });
    }
    HttpReply reply = patch.perform();
    m_sent_once = true;
    if (reply.aborted) {
        return Outcome::failure(error_cancelled, text::cancelled());
    }
    if (reply.transferred && (reply.status == 204 || reply.status == 200)) {
        int64_t now = offset_of(reply);
        done = now == size;
        retry = !done;  // the server kept only part: ask again where to go on
        m_server_offset = now;
        return Outcome::success();
    }
    if (reply.transferred && reply.status == 409) {
        retry = true;  // another offset on the server: the next HEAD tells which
        return Outcome::failure(error_server, std::string(text::server_error()) + "409");
    }
    if (transient(reply.transferred, reply.aborted, reply.status)) {
        retry = true;
        return Outcome::failure(reply.transferred ? error_server : error_network,
                                reply.transferred ? text::server_error() + std::to_string(reply.status)
                                                  : text::cannot_connect() + reply.error);
    }
    return refusal(reply.status);
}

Outcome FlowSender::run() {
    if (!is_web_address(m_job.url)) {
        return Outcome::failure(error_config, text::bad_address());
    }
    if (m_job.token.empty()) {
        return Outcome::failure(error_config, text::not_signed_in());
    }
    if (!m_file.open(m_job.path)) {
        return Outcome::failure(error_local, text::cannot_read() + m_job.path);
    }
    int failures = 0;
    int64_t last_offset = -1;
    for (;;) {
        if (cancelled()) {
            return Outcome::failure(error_cancelled, text::cancelled());
        }
        bool done = false;
        bool retry = false;
        Outcome outcome = round(done, retry);
        if (done) {
            if (m_job.progress) {
                m_job.progress->update(m_file.size());
            }
            return Outcome::success();
        }
        if (!retry) {
            return outcome;
        }
        // Progress on the server resets the budget of failures.
        if (m_server_offset > last_offset) {
            last_offset = m_server_offset;
            failures = 0;
        }
        if (++failures >= max_attempts) {
            return outcome.ok() ? Outcome::failure(error_server, text::no_progress()) : outcome;
        }
        if (!back_off(failures - 1, m_job.cancelled)) {
            return Outcome::failure(error_cancelled, text::cancelled());
        }
    }
}

}  // namespace

Outcome flow_send(const FlowJob& job) {
    return FlowSender(job).run();
}

}  // namespace upload
