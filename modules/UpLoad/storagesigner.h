#pragma once
// Addressing and request signing for object storage. The OSS dialect signs
// "OSS id:signature" with x-oss- headers; the S3 dialect is the same request
// shape with "AWS id:signature" and x-amz- headers. Both use HMAC-SHA1.
#include <ctime>
#include <string>
#include <vector>

#include "httpcall.h"

namespace upload {

enum class Dialect { Oss, S3 };

// Where the objects of one bucket live.
struct StorageTarget {
    std::string scheme;  // "http" or "https"
    std::string host;    // host name or address, with ":port" when given
    std::string bucket;
    bool path_style = false;  // /bucket/key instead of bucket.host/key

    // Reads "host", "host:port", "http(s)://host[:port][/]"; no scheme means https.
    static bool parse(const std::string& endpoint, const std::string& bucket, StorageTarget& out);
    // Request address of `key` with an optional query ("uploads", "uploadId=..").
    std::string url(const std::string& key, const std::string& query) const;
};

// A request header list and the text it was signed over.
struct SignedHeaders {
    std::vector<std::string> headers;
    std::string string_to_sign;
};

class StorageSigner {
public:
    StorageSigner(Dialect dialect, StorageTarget target, std::string access_id, std::string secret);

    // The headers of one request: date, content type and MD5 when given, and the
    // authorization. `subresource` is the signed part of the query.
    SignedHeaders sign(const std::string& method, const std::string& key, const std::string& subresource,
                       const std::string& content_md5, const std::string& content_type,
                       const std::string& date) const;
    // A ready call: address, signed headers with the current date.
    HttpCall request(const std::string& method, const std::string& key, const std::string& subresource,
                     const std::string& content_md5, const std::string& content_type) const;

    const StorageTarget& target() const { return m_target; }

private:
    Dialect m_dialect;
    StorageTarget m_target;
    std::string m_access_id;
    std::string m_secret;
};

// Object names: no empty name, no leading "/", no "..", no backslash or control byte.
bool valid_object_name(const std::string& key);
// Percent-encodes a path (UTF-8 bytes), keeping "/" and the unreserved characters.
std::string encode_path(const std::string& path);
// An http(s) address with its path bytes encoded where a URL cannot carry them raw.
std::string encode_url(const std::string& url);
std::string http_date(std::time_t when);
std::string base64(const unsigned char* data, size_t size);
std::string hmac_sha1_base64(const std::string& key, const std::string& text);

}  // namespace upload
