#include "ossupload.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "httpcall.h"
#include "localfile.h"
#include "progress.h"
#include "retry.h"

namespace upload {

namespace {

const char* const octet_stream = "application/octet-stream";

// An HTTP date header as seconds since the epoch; -1 when missing or unreadable.
long long http_time(const std::string& text) {
    return text.empty() ? -1 : static_cast<long long>(curl_getdate(text.c_str(), nullptr));
}

class OssSender {
public:
    explicit OssSender(const OssJob& job) : m_job(job) {}
    Outcome run();

private:
    bool cancelled() const { return m_job.cancelled && m_job.cancelled(); }
    Outcome failure(const HttpReply& reply) const;
    // Sends a fresh signed request per attempt until it succeeds, fails for good
    // or is cancelled. `sent` receives the bytes of the current attempt.
    HttpReply send(const std::function<HttpCall()>& make, const std::function<void(int64_t)>& sent = {});
    Outcome put_single();
    Outcome multipart();
    Outcome send_parts(const std::string& upload_id, int64_t part, std::vector<std::string>& etags,
                       std::vector<std::string>& md5s);
    Outcome complete(const std::string& upload_id, const std::vector<std::string>& etags,
                     const std::string& expected_etag, long long started);
    // After a completion whose answer was lost or failed: is the object there,
    // and is it this upload? `failed` holds the reason when that is unknown.
    enum class Landed { ours, other, absent, unknown };
    Landed look_up(const std::string& expected_etag, long long started, Outcome& failed);
    void abort(const std::string& upload_id);

    const OssJob& m_job;
    LocalFile m_file;
    // A part failed for good: the parts still in flight stop too.
    std::atomic<bool> m_parts_failed{false};
};

Outcome OssSender::failure(const HttpReply& reply) const {
    if (reply.read_errno >= 0) {
        return Outcome::failure(error_local, read_failure(reply.read_errno, m_job.path));
    }
    if (reply.aborted) {
        return Outcome::cancelled();
    }
    if (!reply.transferred) {
        return Outcome::failure(error_network, text::cannot_connect() + reply.error);
    }
    return Outcome::failure(error_server, storage_error_text(reply.status, reply.body));
}

HttpReply OssSender::send(const std::function<HttpCall()>& make, const std::function<void(int64_t)>& sent) {
    HttpReply reply;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        if (attempt > 0 && !back_off(attempt - 1, [this] { return m_parts_failed || cancelled(); })) {
            reply.aborted = true;
            return reply;
        }
        HttpCall call = make();
        call.set_abort_check([this] { return m_parts_failed || cancelled(); });
        if (sent) {
            call.set_progress(sent);
        }
        reply = call.perform();
        if (sent) {
            sent(0);  // the next attempt starts again from nothing
        }
        // A local file that cannot be read will not read better over the network.
        if (reply.read_errno >= 0 || !transient(reply.transferred, reply.aborted, reply.status)) {
            return reply;
        }
    }
    return reply;
}

Outcome OssSender::put_single() {
    int64_t size = m_file.size();
    std::string md5;
    std::string raw;
    std::string error;
    if (!m_file.md5(0, size, md5, raw, error)) {
        return Outcome::failure(error_local, error);
    }
    HttpReply reply = send(
        [&] {
            HttpCall call = m_job.signer->request("PUT", m_job.key, "", md5, octet_stream);
            call.set_file_body(m_file.fd(), 0, size);
            return call;
        },
        [&](int64_t sent) {
            if (m_job.progress && sent > 0) {
                m_job.progress->update(sent);
            }
        });
    if (reply.transferred && reply.status == 200 && reply.read_errno < 0) {
        return Outcome::success();
    }
    return failure(reply);
}

Outcome OssSender::send_parts(const std::string& upload_id, int64_t part, std::vector<std::string>& etags,
                              std::vector<std::string>& md5s) {
    const int count = static_cast<int>(etags.size());
    std::atomic<int> next{0};
    std::atomic<int64_t> done{0};
    std::mutex lock;
    Outcome first_failure;

    auto worker = [&] {
        for (;;) {
            int index = next++;
            if (index >= count || m_parts_failed || cancelled()) {
                return;
            }
            int64_t offset = index * part;
            int64_t length = std::min(part, m_file.size() - offset);
            std::string md5;
            std::string error;
            Outcome outcome;
            if (!m_file.md5(offset, length, md5, md5s[static_cast<size_t>(index)], error)) {
                outcome = Outcome::failure(error_local, error);
            } else {
                std::string sub = "partNumber=" + std::to_string(index + 1) + "&uploadId=" + upload_id;
                int64_t attempt_sent = 0;
                HttpReply reply = send(
                    [&] {
                        HttpCall call = m_job.signer->request("PUT", m_job.key, sub, md5, octet_stream);
                        call.set_file_body(m_file.fd(), offset, length);
                        return call;
                    },
                    [&](int64_t sent) {
                        // A failed attempt takes its bytes back out of the total.
                        int64_t total = done += sent - attempt_sent;
                        attempt_sent = sent;
                        if (m_job.progress && sent > 0) {
                            m_job.progress->update(total);
                        }
                    });
                std::string etag = reply.header("etag");
                if (reply.transferred && reply.status == 200 && reply.read_errno < 0 && !etag.empty()) {
                    etags[static_cast<size_t>(index)] = etag;
                    int64_t total = done += length;
                    if (m_job.progress) {
                        m_job.progress->update(total);
                    }
                    continue;
                }
                outcome = reply.transferred && reply.status == 200 && reply.read_errno < 0
                              ? Outcome::failure(error_server, text::bad_storage_reply())
                              : failure(reply);
            }
            std::lock_guard<std::mutex> guard(lock);
            if (!m_parts_failed.exchange(true)) {
                first_failure = outcome;
            }
            return;
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < std::min(parts_in_flight, count); ++i) {
        threads.emplace_back(worker);
    }
    for (auto& t : threads) {
        t.join();
    }
    if (m_parts_failed && first_failure.code != error_cancelled) {
        return first_failure;
    }
    if (m_parts_failed || cancelled()) {
        return Outcome::cancelled();
    }
    return Outcome::success();
}

Outcome OssSender::complete(const std::string& upload_id, const std::vector<std::string>& etags,
                            const std::string& expected_etag, long long started) {
    std::string xml = "<CompleteMultipartUpload>";
    for (size_t i = 0; i < etags.size(); ++i) {
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + xml_escaped(etags[i]) +
               "</ETag></Part>";
    }
    xml += "</CompleteMultipartUpload>";
    const std::string hash = sha256_hex(xml);
    bool may_have_landed = false;
    HttpReply reply;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        if (attempt > 0 && !back_off(attempt - 1, [this] { return cancelled(); })) {
            return Outcome::cancelled();
        }
        HttpCall call =
            m_job.signer->request("POST", m_job.key, "uploadId=" + upload_id, "", "application/xml", hash);
        call.set_body(xml);
        call.set_abort_check([this] { return cancelled(); });
        reply = call.perform();
        if (reply.aborted) {
            return Outcome::cancelled();
        }
        // A completion can fail after its 200 status line: the body then holds an Error.
        const bool error_body = reply.body.find("<Error>") != std::string::npos;
        if (reply.transferred && reply.status == 200 && !error_body) {
            // The joined object must be exactly these parts: by the ETag the
            // answer names or, where it names none (radosgw) or one of
            // another kind, by what a HEAD finds.
            const std::string answered = answered_etag(reply.body);
            if (answered == expected_etag) {
                return Outcome::success();
            }
            Outcome landed;
            const Landed found = answered.find('-') != std::string::npos
                                     ? Landed::other
                                     : look_up(expected_etag, started, landed);
            if (found == Landed::ours) {
                return Outcome::success();
            }
            return found == Landed::unknown ? landed : Outcome::failure(error_server, text::not_confirmed());
        }
        if (!transient(reply.transferred, reply.aborted, reply.status) &&
            !(reply.transferred && reply.status == 200)) {
            break;  // NoSuchUpload after a lost answer ends here too
        }
        // A lost answer or a server error: the store may have joined the parts all the same.
        may_have_landed = true;
    }
    if (!may_have_landed) {
        return failure(reply);
    }
    Outcome landed;
    switch (look_up(expected_etag, started, landed)) {
        case Landed::ours:
            return Outcome::success();
        case Landed::absent:
            return failure(reply);
        case Landed::unknown:
            return landed;
        case Landed::other:
        default:
            return Outcome::failure(error_server, text::not_confirmed());
    }
}

OssSender::Landed OssSender::look_up(const std::string& expected_etag, long long started, Outcome& failed) {
    HttpReply head =
        send([&] { return m_job.signer->request("HEAD", m_job.key, "", "", "", sha256_hex("")); });
    if (head.transferred && head.status == 404) {
        return Landed::absent;
    }
    if (!head.transferred || head.status != 200) {
        failed = failure(head);
        return Landed::unknown;
    }
    const std::string etag = plain_etag(head.header("etag"));
    bool ours = head.header("content-length") == std::to_string(m_file.size());
    if (etag.find('-') != std::string::npos) {
        ours = ours && etag == expected_etag;
    } else {
        // A store that names objects by their whole MD5 gives nothing to compare
        // with the parts: the object must at least be newer than this upload.
        long long modified = http_time(head.header("last-modified"));
        ours = ours && started >= 0 && modified >= started;
    }
    return ours ? Landed::ours : Landed::other;
}

void OssSender::abort(const std::string& upload_id) {
    // Never cancelled by the user: the parts should not stay behind. Bounded in
    // time, and given up when the module goes away.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpCall call =
            m_job.signer->request("DELETE", m_job.key, "uploadId=" + upload_id, "", "", sha256_hex(""));
        call.set_timeout(abort_timeout_seconds);
        call.set_abort_check(m_job.abandoned);
        HttpReply reply = call.perform();
        if (reply.aborted || (reply.transferred && reply.status < 500)) {
            return;
        }
    }
}

Outcome OssSender::multipart() {
    const int64_t part = effective_part_size(m_job.part_size, m_file.size(), m_job.signer->dialect());
    const int count = static_cast<int>((m_file.size() + part - 1) / part);
    HttpReply init = send([&] {
        HttpCall call = m_job.signer->request("POST", m_job.key, "uploads", "", octet_stream, sha256_hex(""));
        call.set_body("");
        return call;
    });
    std::string upload_id = xml_value(init.body, "UploadId");
    // The id travels in addresses: anything beyond plain characters is not from a storage we talk to.
    bool plain =
        upload_id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._~-") ==
        std::string::npos;
    if (!init.transferred || init.status != 200 || upload_id.empty() || !plain) {
        return init.transferred && init.status == 200
                   ? Outcome::failure(error_server, text::bad_storage_reply())
                   : failure(init);
    }
    // The store's own clock: an object it keeps from before this moment is not ours.
    const long long started = http_time(init.header("date"));
    std::vector<std::string> etags(static_cast<size_t>(count));
    std::vector<std::string> md5s(static_cast<size_t>(count));
    Outcome outcome = send_parts(upload_id, part, etags, md5s);
    if (outcome.ok() && cancelled()) {
        outcome = Outcome::cancelled();
    }
    if (outcome.ok()) {
        outcome = complete(upload_id, etags, multipart_etag(md5s), started);
    }
    if (!outcome.ok()) {
        abort(upload_id);
    }
    return outcome;
}

Outcome OssSender::run() {
    std::string error;
    if (!m_file.open(m_job.path, error)) {
        return Outcome::failure(error_local, error);
    }
    if (m_job.progress) {
        m_job.progress->start(m_file.size(), 0);
    }
    const int64_t part = effective_part_size(m_job.part_size, m_file.size(), m_job.signer->dialect());
    Outcome outcome = m_job.single_only || m_file.size() <= part ? put_single() : multipart();
    if (outcome.ok() && m_job.progress) {
        m_job.progress->update(m_file.size());
    }
    return outcome;
}

}  // namespace

Outcome oss_send(const OssJob& job) {
    return OssSender(job).run();
}



std::string storage_error_text(long status, const std::string& body) {
    std::string code = xml_value(body, "Code");
    if (code == "SignatureDoesNotMatch") {
        return text::bad_signature();
    }
    if (code == "InvalidAccessKeyId") {
        return text::unknown_key_id();
    }
    if (code == "NoSuchBucket") {
        return text::no_bucket();
    }
    if (code == "AccessDenied" || (code.empty() && status == 403)) {
        return text::access_denied();
    }
    return text::storage_error() + (code.empty() ? std::string() : code + "，") + "HTTP " +
           std::to_string(status);
}

}  // namespace upload
