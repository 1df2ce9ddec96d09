// What object storage answers the upload module and the course server's
// bucket store: the XML of a multipart upload's start (UploadId), of its
// completion (ETag, an Error after a 200) and of a refusal (Code), read as
// the callers read them.
#include <cstdint>
#include <string>
#include "fuzzcheck.h"
#include "ossupload.h"
#include "storagesigner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string body(reinterpret_cast<const char*>(bytes), size);
    for (const char* tag : {"UploadId", "Code", "ETag", "Message"}) {
        const std::string value = upload::xml_value(body, tag);
        FUZZ_CHECK(value.size() <= body.size());
        FUZZ_CHECK(value.empty() || body.find(value) != std::string::npos);
    }
    const std::string etag = upload::answered_etag(body);
    // Compared with the ETag the parts make, which is plain.
    FUZZ_CHECK(etag.find('"') == std::string::npos && upload::plain_etag(etag) == etag);
    for (long status : {200L, 403L, 500L}) FUZZ_CHECK(!upload::storage_error_text(status, body).empty());
    return 0;
}
