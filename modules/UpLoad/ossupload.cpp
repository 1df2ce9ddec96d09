#include "ossupload.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "osssender.h"
#include "progress.h"
#include "retry.h"

namespace upload {

namespace {

const char* const octet_stream = "application/octet-stream";

// An HTTP date header as seconds since the epoch; -1 when missing or unreadable.
long long http_time(const std::string& text) {
    return text.empty() ? -1 : static_cast<long long>(curl_getdate(text.c_str(), nullptr));
}

// One AbortMultipartUpload, bounded in time.
HttpReply abort_call(const StorageSigner& signer, const std::string& key, const std::string& upload_id,
                     const std::function<bool()>& stop) {
    HttpCall call = signer.request("DELETE", key, "uploadId=" + upload_id, "", "", sha256_hex(""));
    call.set_timeout(abort_timeout_seconds);
    call.set_abort_check(stop);
    return call.perform();
}

}  // namespace

Outcome OssSender::failure(const HttpReply& reply) const {
    // Local causes are tested first, or an unreadable file could be shown to the user as a network
    // or server fault. 0 counts as a local cause too: read_failure() takes it as a file that ended
    // early.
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
        // The waits before the second, third and fourth attempts are 0.5, 1 and 2 s. A failed part
        // ends the wait just as a cancellation does, so the other workers do not sleep on.
        if (attempt > 0 && !back_off(attempt - 1, [this] { return m_parts_failed || cancelled(); })) {
            reply.aborted = true;
            return reply;
        }
        // Built anew for each attempt, so the date and signature are current; a store refuses a
        // signature whose date is too old.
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
    // The file is read twice, once here for the digest and once as the request body. If it changes
    // in between, the Content-MD5 no longer matches what the store receives.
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

Outcome OssSender::each_part(const std::vector<int>& indices, const std::function<Outcome(int)>& work) {
    m_parts_failed = false;
    std::atomic<size_t> next{0};
    std::mutex lock;
    Outcome first_failure;

    auto worker = [&] {
        for (;;) {
            const size_t at = next++;
            if (at >= indices.size() || m_parts_failed || cancelled()) {
                return;
            }
            Outcome outcome = work(indices[at]);
            if (outcome.ok()) {
                continue;
            }
            std::lock_guard<std::mutex> guard(lock);
            if (!m_parts_failed.exchange(true)) {
                first_failure = outcome;
            }
            return;
        }
    };

    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::min<size_t>(parts_in_flight, indices.size()); ++i) {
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

Outcome OssSender::send_parts(const std::string& upload_id, const std::vector<int>& indices, int64_t held) {
    std::atomic<int64_t> done{held};
    return each_part(indices, [&](int index) {
        const int64_t offset = index * m_part;
        const int64_t length = part_length(index);
        std::string md5;
        std::string error;
        if (!m_file.md5(offset, length, md5, m_md5s[static_cast<size_t>(index)], error)) {
            return Outcome::failure(error_local, error);
        }
        const std::string sub = "partNumber=" + std::to_string(index + 1) + "&uploadId=" + upload_id;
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
        const bool answered = reply.transferred && reply.status == 200 && reply.read_errno < 0;
        if (answered && !etag.empty()) {
            m_etags[static_cast<size_t>(index)] = etag;
            int64_t total = done += length;
            if (m_job.progress) {
                m_job.progress->update(total);
            }
            return Outcome::success();
        }
        return answered ? Outcome::failure(error_server, text::bad_storage_reply()) : failure(reply);
    });
}

Outcome OssSender::complete(const std::string& upload_id, const std::string& expected_etag,
                            long long started) {
    std::string xml = "<CompleteMultipartUpload>";
    for (size_t i = 0; i < m_etags.size(); ++i) {
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" +
               xml_escaped(m_etags[i]) + "</ETag></Part>";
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

// Compares the stored object with this upload. Size must match in either case; after that an ETag
// with a dash is checked against the one computed from the part digests, and one without a dash
// falls back to the time of the last change. `failed` is set only for Landed::unknown.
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
        // Both times come from the store, so the local clock plays no part. If either date is
        // missing or unreadable it is -1 and the object is not accepted as ours.
        ours = ours && started >= 0 && modified >= started;
    }
    return ours ? Landed::ours : Landed::other;
}

void OssSender::abort(const std::string& upload_id) {
    // Never cancelled by the user: the parts should not stay behind. Bounded in
    // time, and given up when the module goes away.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpReply reply = abort_call(*m_job.signer, m_job.key, upload_id, m_job.abandoned);
        if (reply.aborted || (reply.transferred && reply.status < 500)) {
            return;
        }
    }
}

Outcome OssSender::begin(MultipartState& upload) {
    HttpReply init = send([&] {
        HttpCall call = m_job.signer->request("POST", m_job.key, "uploads", "", octet_stream, sha256_hex(""));
        call.set_body("");
        return call;
    });
    const std::string upload_id = xml_value(init.body, "UploadId");
    if (!init.transferred || init.status != 200 || !plain_upload_id(upload_id)) {
        return init.transferred && init.status == 200
                   ? Outcome::failure(error_server, text::bad_storage_reply())
                   : failure(init);
    }
    upload.upload_id = upload_id;
    upload.part_size = m_part;
    // The store's own clock: an object it keeps from before this moment is not ours.
    upload.started = http_time(init.header("date"));
    return Outcome::success();
}

Outcome OssSender::multipart() {
    const int64_t size = m_file.size();
    MultipartState kept;
    const bool going_on_kept = resumable(kept);
    m_part =
        going_on_kept ? kept.part_size : effective_part_size(m_job.part_size, size, m_job.signer->dialect());
    const int count = static_cast<int>((size + m_part - 1) / m_part);
    m_etags.assign(static_cast<size_t>(count), std::string());
    m_md5s.assign(static_cast<size_t>(count), std::string());
    MultipartState upload;
    int64_t held = 0;
    bool going_on = false;
    if (going_on_kept) {
        Outcome failed;
        switch (take_up(kept, held, failed)) {
            case TakeUp::goes_on:
                upload = kept;
                going_on = true;
                break;
            case TakeUp::done:
                if (m_job.progress) {
                    m_job.progress->start(size, size);
                }
                if (m_job.keep_state) {
                    m_job.keep_state("");
                }
                return Outcome::success();
            case TakeUp::failed:
                return failed;
            case TakeUp::gone:
            default:
                break;
        }
    }
    if (!going_on) {
        held = 0;
        m_etags.assign(static_cast<size_t>(count), std::string());
        m_md5s.assign(static_cast<size_t>(count), std::string());
        const Outcome begun = begin(upload);
        if (!begun.ok()) {
            return begun;
        }
    }
    const bool kept_for_later = m_job.keep_state && m_job.keep_state(upload.text());
    if (m_job.progress) {
        m_job.progress->start(size, held);
    }
    std::vector<int> missing;
    for (int i = 0; i < count; ++i) {
        if (m_etags[static_cast<size_t>(i)].empty()) {
            missing.push_back(i);
        }
    }
    Outcome outcome = send_parts(upload.upload_id, missing, held);
    if (outcome.ok() && cancelled()) {
        outcome = Outcome::cancelled();
    }
    if (outcome.ok()) {
        outcome = complete(upload.upload_id, multipart_etag(m_md5s), upload.started);
    }
    // A stop or a network that went away leaves a kept upload for the next run;
    // anything the store refused, or an upload nobody keeps, is aborted.
    const bool stays =
        !outcome.ok() && kept_for_later && (outcome.code == error_cancelled || outcome.code == error_network);
    if (!outcome.ok() && !stays) {
        abort(upload.upload_id);
    }
    if (!stays && m_job.keep_state) {
        m_job.keep_state("");
    }
    return outcome;
}

Outcome OssSender::run() {
    std::string error;
    if (!m_file.open(m_job.path, error)) {
        return Outcome::failure(error_local, error);
    }
    const int64_t part = effective_part_size(m_job.part_size, m_file.size(), m_job.signer->dialect());
    MultipartState kept;
    const bool single = m_job.single_only || (m_file.size() <= part && !resumable(kept));
    if (single && m_job.progress) {
        m_job.progress->start(m_file.size(), 0);
    }
    Outcome outcome = single ? put_single() : multipart();
    if (outcome.ok() && m_job.progress) {
        m_job.progress->update(m_file.size());
    }
    return outcome;
}

Outcome oss_send(const OssJob& job) {
    return OssSender(job).run();
}

Outcome oss_discard(const StorageSigner& signer, const std::string& key, const std::string& state,
                    const std::function<bool()>& cancelled) {
    MultipartState upload;
    if (!MultipartState::parse(state, upload)) {
        return Outcome::success();  // it names no upload
    }
    HttpReply reply;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        if (attempt > 0 && !back_off(attempt - 1, cancelled)) {
            return Outcome::cancelled();
        }
        reply = abort_call(signer, key, upload.upload_id, cancelled);
        if (reply.aborted) {
            return Outcome::cancelled();
        }
        // 404: the store knows it no longer (aborted, expired, or completed).
        if (reply.transferred && (reply.status == 204 || reply.status == 200 || reply.status == 404)) {
            return Outcome::success();
        }
        if (!transient(reply.transferred, reply.aborted, reply.status)) {
            break;
        }
    }
    return reply.transferred ? Outcome::failure(error_server, storage_error_text(reply.status, reply.body))
                             : Outcome::failure(error_network, text::cannot_connect() + reply.error);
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
    // A reply without a body, as to a HEAD, has no Code, so a bare 403 is recognised by its
    // status.
    if (code == "AccessDenied" || (code.empty() && status == 403)) {
        return text::access_denied();
    }
    // A 503 with the code SlowDown ends in "SlowDown，HTTP 503"; without a code only the status
    // follows the prefix.
    return text::storage_error() + (code.empty() ? std::string() : code + "，") + "HTTP " +
           std::to_string(status);
}

}  // namespace upload
