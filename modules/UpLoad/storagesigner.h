#pragma once
// Addressing and request signing for object storage. The OSS dialect signs
// "OSS id:signature" with x-oss- headers (HMAC-SHA1). The S3 dialect is the
// same request shape signed with AWS Signature Version 4, which libcurl
// computes; the S3v2 dialect keeps the older "AWS id:signature" form
// (HMAC-SHA1) for stores that know no other.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "httpcall.h"

namespace upload {

enum class Dialect { Oss, S3, S3V2 };

// The region signed into S3 requests when the settings name none.
constexpr const char* default_region = "us-east-1";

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
    StorageSigner(Dialect dialect, StorageTarget target, std::string access_id, std::string secret,
                  std::string region = default_region);

    // The headers of one request in the HMAC-SHA1 forms (OSS and S3v2): date,
    // content type and MD5 when given, and the authorization. `subresource` is
    // the signed part of the query (signed_subresource).
    SignedHeaders sign(const std::string& method, const std::string& key, const std::string& subresource,
                       const std::string& content_md5, const std::string& content_type,
                       const std::string& date) const;
    // A ready call: address and signed headers with the current date.
    // `payload_sha256` (hex) is the hash of a body held in memory, signed by
    // the S3 dialect; empty for a file body, whose parts carry their MD5.
    HttpCall request(const std::string& method, const std::string& key, const std::string& subresource,
                     const std::string& content_md5, const std::string& content_type,
                     const std::string& payload_sha256 = {}) const;

    Dialect dialect() const { return m_dialect; }
    const StorageTarget& target() const { return m_target; }

private:
    Dialect m_dialect;
    StorageTarget m_target;
    std::string m_access_id;
    std::string m_secret;
    std::string m_region;
};

// Region names as stores spell them: lower-case letters, digits and "-".
bool valid_region(const std::string& region);
// A query as Signature Version 4 signs it: parameters sorted, each with "=".
std::string canonical_query(const std::string& query);
// The part of a query that the HMAC-SHA1 forms sign: its sub-resources
// ("uploadId=..", "partNumber=..", "uploads", ...) in their order; other
// parameters, such as a listing's page, are not signed there.
std::string signed_subresource(const std::string& query);

// Object names: no empty name, no leading "/", no "..", no backslash or control byte.
bool valid_object_name(const std::string& key);
// Percent-encodes a path (UTF-8 bytes), keeping "/" and the unreserved characters.
std::string encode_path(const std::string& path);
// Percent-encodes a query parameter value as Signature Version 4 signs it ("/" too).
std::string encode_query_value(const std::string& value);
// An http(s) address with its path bytes encoded where a URL cannot carry them raw.
std::string encode_url(const std::string& url);
std::string http_date(std::time_t when);
std::string base64(const unsigned char* data, size_t size);
// Strict Base64 (padded, no line breaks); false on anything else.
bool base64_decode(const std::string& text, std::string& out);
std::string sha256_hex(const std::string& data);
std::string to_hex(const std::string& raw);
// Lower- or upper-case hex of whole bytes; false on anything else.
bool from_hex(const std::string& hex, std::string& raw);
// Decimal digits only (a dozen at most), no more than `high`; false on anything else.
bool decimal(const std::string& text, long long high, long long& out);
std::string hmac_sha1_base64(const std::string& key, const std::string& text);

// Every part but the last is at least this large: S3 refuses smaller ones at
// completion; OSS has its own, lower floor.
constexpr int64_t s3_min_part_size = 5 * 1024 * 1024;
constexpr int64_t oss_min_part_size = 100 * 1024;
constexpr int max_parts = 10000;
constexpr int64_t max_part_size = int64_t(5) << 30;

// The part size used for a file: at least the dialect's floor, and large
// enough that the part count stays within the storage's limit.
int64_t effective_part_size(int64_t requested, int64_t file_size, Dialect dialect);
// The ETag stores give a multipart object: the MD5 of the parts' MD5s (raw,
// in order) in hex, "-", and the part count.
std::string multipart_etag(const std::vector<std::string>& part_md5s);
// The text of the first <tag> element of a store's XML reply; empty when absent.
std::string xml_value(const std::string& body, const std::string& tag);
std::string xml_escaped(const std::string& text);
// An ETag without quotes, in lower case.
std::string plain_etag(std::string etag);
// The text between <tag> and </tag> of each element in `body`, in order.
std::vector<std::string> xml_elements(const std::string& body, const std::string& tag);
// An ETag as an XML answer carries it (its quotes often written as &quot;), plain.
std::string xml_etag(std::string etag);
// The ETag an XML answer names, plain; empty when it names none.
std::string answered_etag(const std::string& body);

}  // namespace upload
