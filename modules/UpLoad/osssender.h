#pragma once
// The sender of one object-storage upload, shared by the files of its steps:
// ossupload.cpp sends (one PUT, or a multipart upload), multipartresume.cpp
// takes up a multipart upload an earlier run began.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "httpcall.h"
#include "localfile.h"
#include "multipartstate.h"
#include "ossupload.h"
#include "partlisting.h"

namespace upload {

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
    int64_t part_length(int index) const { return std::min(m_part, m_file.size() - index * m_part); }
    // Runs `work` for each of `indices` on up to parts_in_flight threads; the
    // first failure stops the others.
    Outcome each_part(const std::vector<int>& indices, const std::function<Outcome(int index)>& work);
    // A new multipart upload of parts of m_part bytes.
    Outcome begin(MultipartState& upload);
    // Sends the parts of `indices`; `held` bytes are on the store already.
    Outcome send_parts(const std::string& upload_id, const std::vector<int>& indices, int64_t held);
    Outcome complete(const std::string& upload_id, const std::string& expected_etag, long long started);
    // After a completion whose answer was lost or failed: is the object there,
    // and is it this upload? `failed` holds the reason when that is unknown.
    enum class Landed { ours, other, absent, unknown };
    Landed look_up(const std::string& expected_etag, long long started, Outcome& failed);
    void abort(const std::string& upload_id);

    // Taking up an upload an earlier run began (multipartresume.cpp).
    // The kept upload, when its parts fit this file.
    bool resumable(MultipartState& kept) const;
    // goes_on: the parts the store holds of this file are kept (m_etags,
    // m_md5s; `held` bytes); done: an earlier run joined the object, and it
    // is this file; gone: the store no longer has the upload; failed: the
    // store could not be asked (`failed` says why).
    enum class TakeUp { goes_on, done, gone, failed };
    TakeUp take_up(const MultipartState& kept, int64_t& held, Outcome& failed);
    // Every part the store lists for the upload, page by page. unknown: the
    // store knows no such upload; refused: it answered with nothing to build on.
    enum class Listing { read, unknown, refused, failed };
    Listing list_parts(const std::string& upload_id, std::vector<ListedPart>& parts, Outcome& failed);
    // Whether the object is this file, joined from parts of m_part bytes.
    bool joined_before();
    // The MD5s of the parts of `indices`, read from the file into m_md5s.
    Outcome digest_parts(const std::vector<int>& indices);

    const OssJob& m_job;
    LocalFile m_file;
    int64_t m_part = 0;
    // Per part: the store's ETag once it holds the part, and its MD5 (raw).
    std::vector<std::string> m_etags;
    std::vector<std::string> m_md5s;
    // A part failed for good: the parts still in flight stop too.
    std::atomic<bool> m_parts_failed{false};
};

}  // namespace upload
