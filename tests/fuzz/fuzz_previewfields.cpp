// What the preview server (utovault serve) reads from outside: a player's
// Range for a body whose size the first eight bytes of the input give, a web
// server's Content-Range for a protected file read from it, and the name and
// content type it serves, from the file header's metadata and the source's name.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include "fuzzcheck.h"
#include "serve/byterange.h"
#include "serve/servedname.h"

using namespace uto::serve;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    uint64_t body_size = 0;
    const size_t head = std::min(size, sizeof body_size);
    std::memcpy(&body_size, bytes, head);
    const std::string text(reinterpret_cast<const char*>(bytes) + head, size - head);

    // Bytes of the body only, and a range that names them reads as them.
    for (uint64_t length : {body_size, uint64_t(0), uint64_t(1)}) {
        const ByteRange range = parse_range(text, length);
        if (range.kind != ByteRange::Part)
            continue;
        FUZZ_CHECK(range.first <= range.last && range.last < length);
        const ByteRange again =
            parse_range("bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last), length);
        FUZZ_CHECK(again.kind == ByteRange::Part && again.first == range.first && again.last == range.last);
    }

    uint64_t first = 0, last = 0, total = 0;
    if (parse_content_range(text, first, last, total))
        FUZZ_CHECK((first == UINT64_MAX && last == UINT64_MAX) || (first <= last && last < total));

    // The name goes into the served address and the type into a header: known kinds only.
    const ServedName served = served_name(text, text);
    FUZZ_CHECK(
        served.name == "video" ||
        (served.name.compare(0, 6, "video.") == 0 && served.name.size() <= 10 &&
         served.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 6) == std::string::npos));
    FUZZ_CHECK(served.content_type.find_first_of("\r\n") == std::string::npos);
    return 0;
}
