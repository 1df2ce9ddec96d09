// What object storage answers the upload module and the course server's
// bucket store: the XML of a multipart upload's start (UploadId), of its
// completion (ETag, an Error after a 200), of a refusal (Code) and a page of
// the parts an upload holds, read as the callers read them.
#include <cstdint>
#include <string>
#include "fuzzcheck.h"
#include "ossupload.h"
#include "partlisting.h"
#include "storagesigner.h"

namespace {

// A page taken lists each part once, in order, after the page's start, and the
// next page starts after them all: the pages of one upload list at most
// max_parts parts, however many the store sends.
void read_page(const std::string& body, int marker) {
    upload::PartPage page;
    if (!upload::parse_part_page(body, marker, page))
        return;
    int last = marker;
    for (const upload::ListedPart& part : page.parts) {
        FUZZ_CHECK(part.number > last && part.number <= upload::max_parts);
        FUZZ_CHECK(part.size >= 0 && part.size <= upload::max_part_size);
        FUZZ_CHECK(!part.etag.empty() && upload::plain_etag(part.etag) == part.etag);
        last = part.number;
    }
    if (page.truncated)
        FUZZ_CHECK(page.next_marker >= last && page.next_marker > marker &&
                   page.next_marker < upload::max_parts);
}

}  // namespace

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
    read_page(body, 0);
    read_page(body, 2);
    return 0;
}
