/*
 * Turns each bucket operation into one signed HTTP request, performed on the calling thread, and
 * its reply into one of four outcomes. configure() must have succeeded first, since it creates the
 * signer that builds every request. result_of() judges the reply, and methods that need more from
 * it, such as a length, an ETag or an upload id, turn a success without it into Unreachable. For a
 * multipart upload, the id from begin_multipart() goes into each later call, and the ETags from
 * put_part() go to complete_multipart() in the order of their parts.
 */
#include "bucketclient.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <curl/curl.h>
#include "httpcall.h"
#include "log.h"

namespace utoserver {

namespace {

// Sorts by what the caller can do next: 503, 429 or no reply at all is Unreachable and may pass,
// while 403 is Refused and will not pass by itself. S3 can answer 200 and still report a failure
// in the body, so a 200 with an <Error> element is not Done but falls through to Unreachable.
BucketResult result_of(const upload::HttpReply& reply, const char* what, const std::string& object) {
    if (reply.transferred && reply.status >= 200 && reply.status < 300 &&
        reply.body.find("<Error>") == std::string::npos)
        return BucketResult::Done;
    // Not logged, because absence is an expected answer for some callers: remove() and
    // abort_multipart() count it as success.
    if (reply.transferred && reply.status == 404)
        return BucketResult::Missing;
    if (!reply.transferred || reply.status >= 500 || reply.status == 429 || reply.status == 200) {
        log_line("bucket: %s %s: %s", what, object.c_str(),
                 reply.transferred ? ("status " + std::to_string(reply.status)).c_str() : reply.error.c_str());
        return BucketResult::Unreachable;
    }
    log_line("bucket: %s %s refused: status %ld %s", what, object.c_str(), reply.status,
             upload::xml_value(reply.body, "Code").c_str());
    return BucketResult::Refused;
}

// A body sent from the caller's buffer, not copied.
std::function<int64_t(char*, size_t)> memory_source(const char* data, size_t size) {
    // The offset lives in the lambda, so each call goes on where the last one stopped and returns
    // 0 at the end. The caller's buffer must stay valid until the request has been performed.
    return [data, size, at = size_t(0)](char* buffer, size_t capacity) mutable {
        const size_t n = std::min(capacity, size - at);
        std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<int64_t>(n);
    };
}

// The payload hash given for requests that send no body.
const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

bool parse_bucket_address(const std::string& address, std::string& bucket, std::string& prefix) {
    const std::string scheme = "s3://";
    if (address.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::string rest = address.substr(scheme.size());
    const size_t slash = rest.find('/');
    bucket = rest.substr(0, slash);
    prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // The prefix becomes part of every object name: the names' own rules apply.
    return !bucket.empty() && (prefix.empty() || upload::valid_object_name(prefix + "/x"));
}

// Everything is checked before anything is stored, so a refused call leaves the earlier settings
// and signer in place.
bool BucketClient::configure(const BucketSettings& settings, std::string& error) {
    upload::StorageTarget target;
    if (!upload::StorageTarget::parse(settings.endpoint, settings.bucket, target)) {
        error = "--s3-endpoint or the bucket name is malformed";
        return false;
    }
    if (!upload::valid_region(settings.region)) {
        error = "--s3-region is malformed";
        return false;
    }
    if (settings.access_key.empty() || settings.secret.empty()) {
        error = "the bucket's credentials come from UTO_S3_ACCESS_KEY and UTO_S3_SECRET";
        return false;
    }
    m_settings = settings;
    m_signer = std::make_unique<upload::StorageSigner>(upload::Dialect::S3, target, settings.access_key,
                                                       settings.secret, settings.region);
    upload::http_global_init();
    return true;
}

// With prefix "app/v1", the name "tail" becomes "app/v1/tail". The request methods take such full
// names and do not add the prefix themselves.
std::string BucketClient::object(const std::string& name) const {
    return m_settings.prefix.empty() ? name : m_settings.prefix + "/" + name;
}

// Needs the signer from configure(). Requests built here share the stall timeout; one that goes to
// the signer directly has to set it itself.
upload::HttpCall BucketClient::request(const std::string& method, const std::string& object,
                                       const std::string& query, const std::string& payload_sha256) const {
    upload::HttpCall call = m_signer->request(method, object, query, "", "", payload_sha256);
    call.set_stall_timeout(m_settings.stall_seconds);
    return call;
}

BucketResult BucketClient::put(const std::string& object, const char* data, size_t size) {
    upload::HttpCall call = request("PUT", object, "", "");
    call.set_source_body(static_cast<int64_t>(size), memory_source(data, size));
    return result_of(call.perform(), "PUT", object);
}

BucketResult BucketClient::remove(const std::string& object) {
    upload::HttpCall call = request("DELETE", object, "", kEmptySha256);
    const BucketResult result = result_of(call.perform(), "DELETE", object);
    // An object that is already gone counts as removed, so a removal can be repeated after a lost
    // answer.
    return result == BucketResult::Missing ? BucketResult::Done : result;
}

// The outputs are written only when the result is Done.
BucketResult BucketClient::head(const std::string& object, int64_t& size, std::string& etag, int64_t* modified) {
    upload::HttpCall call = request("HEAD", object, "", kEmptySha256);
    const upload::HttpReply reply = call.perform();
    const BucketResult result = result_of(reply, "HEAD", object);
    if (result != BucketResult::Done)
        return result;
    const std::string length = reply.header("content-length");
    // At most 18 digits always fit an int64_t, so stoll below can neither overflow nor throw on
    // what the store sends.
    if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos)
        return BucketResult::Unreachable;
    size = std::stoll(length);
    etag = upload::plain_etag(reply.header("etag"));
    // curl_getdate also gives -1 for a date it cannot read, the same value as for a missing
    // header.
    if (modified) {
        const std::string date = reply.header("last-modified");
        *modified = date.empty() ? -1 : static_cast<int64_t>(curl_getdate(date.c_str(), nullptr));
    }
    return BucketResult::Done;
}

BucketResult BucketClient::get(const std::string& object, int64_t first, int64_t count,
                               const std::function<bool(const char*, size_t)>& sink) {
    upload::HttpCall call = request("GET", object, "", kEmptySha256);
    // Both ends of a range are inclusive: first 100 and count 50 ask for bytes=100-149. The count
    // must be at least 1, as such a range cannot name zero bytes.
    call.add_header("Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + count - 1));
    int64_t received = 0;
    bool stopped = false;
    // A store that ignores the range and sends the whole object is cut off here; the piece that
    // would pass `count` does not reach the sink at all.
    call.set_receiver([&](const char* data, size_t size) {
        // Never more than asked for, whatever the store sends.
        if (received + static_cast<int64_t>(size) > count || !sink(data, size)) {
            stopped = true;
            return false;
        }
        received += static_cast<int64_t>(size);
        return true;
    });
    const upload::HttpReply reply = call.perform();
    // Checked before the reply is judged: a transfer broken off by the receiver would otherwise
    // look like a network failure and be reported as Unreachable.
    if (stopped)
        return BucketResult::Refused;
    const BucketResult result = result_of(reply, "GET", object);
    // A short answer is no success, yet the sink has already had its bytes; a caller must discard
    // them unless the result is Done.
    return result == BucketResult::Done && received != count ? BucketResult::Unreachable : result;
}

BucketResult BucketClient::begin_multipart(const std::string& object, std::string& upload_id) {
    upload::HttpCall call = request("POST", object, "uploads", kEmptySha256);
    const upload::HttpReply reply = call.perform();
    const BucketResult result = result_of(reply, "POST uploads", object);
    upload_id = upload::xml_value(reply.body, "UploadId");
    // Without an id no part could be sent, so such a success is useless to the caller.
    if (result == BucketResult::Done && upload_id.empty())
        return BucketResult::Unreachable;
    return result;
}

BucketResult BucketClient::put_part(const std::string& object, const std::string& upload_id, int number,
                                    const char* data, size_t size, std::string& etag) {
    upload::HttpCall call = request(
        "PUT", object, "partNumber=" + std::to_string(number) + "&uploadId=" + upload::encode_query_value(upload_id), "");
    call.set_source_body(static_cast<int64_t>(size), memory_source(data, size));
    const upload::HttpReply reply = call.perform();
    const BucketResult result = result_of(reply, "PUT part", object);
    etag = upload::plain_etag(reply.header("etag"));
    // The ETag is needed to join the parts, so a part without one counts as not sent.
    if (result == BucketResult::Done && etag.empty())
        return BucketResult::Unreachable;
    return result;
}

BucketResult BucketClient::complete_multipart(const std::string& object, const std::string& upload_id,
                                              const std::vector<std::string>& etags, std::string& joined) {
    // Part numbers come from the positions: etags[0] is part 1, etags[1] part 2. The list must
    // therefore hold every part from the first on, in order and without gaps. The quotes are added
    // here, since the ETags are passed plain.
    std::string xml = "<CompleteMultipartUpload>";
    for (size_t i = 0; i < etags.size(); ++i)
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>\"" +
               upload::xml_escaped(etags[i]) + "\"</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    // The hash is taken over the same string that is sent as the body below; changing the text
    // between the two would break the signature. The signer is called directly because this
    // request also names a content type.
    upload::HttpCall call = m_signer->request("POST", object, "uploadId=" + upload::encode_query_value(upload_id), "",
                                              "application/xml", upload::sha256_hex(xml));
    call.set_stall_timeout(m_settings.stall_seconds);
    call.set_body(xml);
    const upload::HttpReply reply = call.perform();
    // Filled before the outcome is judged, so it may be empty even when the result is Done; the
    // caller has to compare it itself.
    joined = upload::answered_etag(reply.body);
    return result_of(reply, "POST complete", object);
}

BucketResult BucketClient::abort_multipart(const std::string& object, const std::string& upload_id) {
    upload::HttpCall call = request("DELETE", object, "uploadId=" + upload::encode_query_value(upload_id), kEmptySha256);
    const BucketResult result = result_of(call.perform(), "DELETE upload", object);
    // An upload the bucket no longer knows has nothing left to abort, so cleaning up can be
    // repeated.
    return result == BucketResult::Missing ? BucketResult::Done : result;
}

}  // namespace utoserver
