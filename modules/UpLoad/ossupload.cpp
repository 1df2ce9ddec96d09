#include "ossupload.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "httpcall.h"
#include "localfile.h"
#include "progress.h"
#include "retry.h"
#include "storagesigner.h"

namespace upload {

namespace {

const char* const octet_stream = "application/octet-stream";

std::string xml_value(const std::string& body, const std::string& tag) {
    auto start = body.find("<" + tag + ">");
    if (start == std::string::npos) {
        return {};
    }
    start += tag.size() + 2;
    auto end = body.find("</" + tag + ">", start);
    return end == std::string::npos ? std::string() : body.substr(start, end - start);
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Outcome reply_failure(const HttpReply& reply) {
    if (reply.aborted) {
        return Outcome::failure(error_cancelled, text::cancelled());
    }
    if (!reply.transferred) {
        return Outcome::failure(error_network, text::cannot_connect() + reply.error);
    }
    return Outcome::failure(error_server, storage_error_text(reply.status, reply.body));
}

class OssSender {
public:
    explicit OssSender(const OssJob& job) : m_job(job) {}
    Outcome run();

private:
    bool cancelled() const { return m_job.cancelled && m_job.cancelled(); }
    // Sends a fresh signed request per attempt until it succeeds, fails for good
    // or is cancelled. `sent` receives the bytes of the current attempt.
    HttpReply send(const std::function<HttpCall()>& make, const std::function<void(int64_t)>& sent = {});
    Outcome put_single();
    Outcome multipart();
    Outcome send_parts(const std::string& upload_id, int64_t part, int count,
                       std::vector<std::string>& etags);
    Outcome complete(const std::string& upload_id, const std::vector<std::string>& etags);
    void abort(const std::string& upload_id);

    const OssJob& m_job;
    LocalFile m_file;
    // A part failed for good: the parts still in flight stop too.
    std::atomic<bool> m_parts_failed{false};
};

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
        if (!transient(reply.transferred, reply.aborted, reply.status)) {
            return reply;
        }
    }
    return reply;
}

Outcome OssSender::put_single() {
    int64_t size = m_file.size();
    std::string md5 = m_file.md5_base64(0, size);
    if (md5.empty()) {
        return Outcome::failure(error_local, text::cannot_read() + m_job.path);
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
    if (reply.transferred && reply.status == 200) {
        return Outcome::success();
    }
    return reply_failure(reply);
}

Outcome OssSender::send_parts(const std::string& upload_id, int64_t part, int count,
                              std::vector<std::string>& etags) {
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
            std::string md5 = m_file.md5_base64(offset, length);
            Outcome failure;
            if (md5.empty()) {
                failure = Outcome::failure(error_local, text::cannot_read() + m_job.path);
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
                if (reply.transferred && reply.status == 200 && !etag.empty()) {
                    etags[static_cast<size_t>(index)] = etag;
                    int64_t total = done += length;
                    if (m_job.progress) {
                        m_job.progress->update(total);
                    }
                    continue;
                }
                failure = reply.transferred && reply.status == 200
                              ? Outcome::failure(error_server, text::bad_storage_reply())
                              : reply_failure(reply);
            }
            std::lock_guard<std::mutex> guard(lock);
            if (!m_parts_failed.exchange(true)) {
                first_failure = failure;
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
        return Outcome::failure(error_cancelled, text::cancelled());
    }
    return Outcome::success();
}

Outcome OssSender::complete(const std::string& upload_id, const std::vector<std::string>& etags) {
    std::string xml = "<CompleteMultipartUpload>";
    for (size_t i = 0; i < etags.size(); ++i) {
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + xml_escaped(etags[i]) +
               "</ETag></Part>";
    }
    xml += "</CompleteMultipartUpload>";
    HttpReply reply = send([&] {
        HttpCall call =
            m_job.signer->request("POST", m_job.key, "uploadId=" + upload_id, "", "application/xml");
        call.set_body(xml);
        return call;
    });
    // A completion can fail after its 200 status line: the body then holds an Error.
    if (reply.transferred && reply.status == 200 && reply.body.find("<Error>") == std::string::npos) {
        return Outcome::success();
    }
    return reply_failure(reply);
}

void OssSender::abort(const std::string& upload_id) {
    // Best effort and never cancelled: the parts should not stay behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpReply reply =
            m_job.signer->request("DELETE", m_job.key, "uploadId=" + upload_id, "", "").perform();
        if (reply.transferred && reply.status < 500) {
            return;
        }
    }
}

Outcome OssSender::multipart() {
    int64_t part = effective_part_size(m_job.part_size, m_file.size());
    int count = static_cast<int>((m_file.size() + part - 1) / part);
    HttpReply init = send([&] {
        HttpCall call = m_job.signer->request("POST", m_job.key, "uploads", "", octet_stream);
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
                   : reply_failure(init);
    }
    std::vector<std::string> etags(static_cast<size_t>(count));
    Outcome outcome = send_parts(upload_id, part, count, etags);
    if (outcome.ok() && cancelled()) {
        outcome = Outcome::failure(error_cancelled, text::cancelled());
    }
    if (outcome.ok()) {
        outcome = complete(upload_id, etags);
    }
    if (!outcome.ok()) {
        abort(upload_id);
    }
    return outcome;
}

Outcome OssSender::run() {
    if (!m_file.open(m_job.path)) {
        return Outcome::failure(error_local, text::cannot_read() + m_job.path);
    }
    if (m_job.progress) {
        m_job.progress->start(m_file.size(), 0);
    }
    Outcome outcome =
        m_job.single_only || m_file.size() <= effective_part_size(m_job.part_size, m_file.size())
            ? put_single()
            : multipart();
    if (outcome.ok() && m_job.progress) {
        m_job.progress->update(m_file.size());
    }
    return outcome;
}

}  // namespace

Outcome oss_send(const OssJob& job) {
    return OssSender(job).run();
}

int64_t effective_part_size(int64_t requested, int64_t file_size) {
    int64_t part = std::max(requested, min_part_size);
    if ((file_size + part - 1) / part > max_parts) {
        part = (file_size + max_parts - 1) / max_parts;
    }
    return part;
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
