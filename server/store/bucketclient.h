#pragma once
// The S3 requests of the bucket store, signed by the project's one object
// storage signer (AWS Signature Version 4, computed by libcurl).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "storagesigner.h"

namespace utoserver {

// How a request to the bucket ended.
enum class BucketResult { Done, Missing, Unreachable, Refused };

struct BucketSettings {
    std::string endpoint;  // http(s)://host[:port]
    std::string bucket;
    std::string prefix;  // object names start with it and "/", unless empty
    std::string region = upload::default_region;
    std::string access_key;
    std::string secret;
    // A request that moves no byte for this long is given up.
    long stall_seconds = 30;
};

// Reads "s3://bucket" or "s3://bucket/prefix"; false when malformed.
bool parse_bucket_address(const std::string& address, std::string& bucket, std::string& prefix);

class BucketClient {
public:
    // False with a message when the settings cannot address a bucket.
    bool configure(const BucketSettings& settings, std::string& error);
    // The full object name of `name` under the prefix.
    std::string object(const std::string& name) const;

    BucketResult put(const std::string& object, const char* data, size_t size);
    BucketResult remove(const std::string& object);
    // Size, ETag (plain) and time of change (seconds since the epoch, -1 when
    // unknown) of an object.
    BucketResult head(const std::string& object, int64_t& size, std::string& etag, int64_t* modified = nullptr);
    // Streams `count` bytes from `first` to `sink`; Refused when the sink stops.
    BucketResult get(const std::string& object, int64_t first, int64_t count,
                     const std::function<bool(const char*, size_t)>& sink);

    BucketResult begin_multipart(const std::string& object, std::string& upload_id);
    BucketResult put_part(const std::string& object, const std::string& upload_id, int number, const char* data,
                          size_t size, std::string& etag);
    // `joined`: the ETag the answer names for the joined object (empty when none).
    BucketResult complete_multipart(const std::string& object, const std::string& upload_id,
                                    const std::vector<std::string>& etags, std::string& joined);
    BucketResult abort_multipart(const std::string& object, const std::string& upload_id);

private:
    upload::HttpCall request(const std::string& method, const std::string& object, const std::string& query,
                             const std::string& payload_sha256) const;

    BucketSettings m_settings;
    std::unique_ptr<upload::StorageSigner> m_signer;
};

}  // namespace utoserver
