// What the bandwidth file server reads from a request's path and fields: an
// object's key, the numbers of a resumable upload (Upload-Offset,
// Upload-Length) and a download's Range, for a file whose size the first
// eight bytes of the input give.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include "bounds.h"
#include "fileserver.h"
#include "fuzzcheck.h"
#include "requestfields.h"

using namespace utoserver;

namespace {

void read_range(const std::string& field, int64_t size) {
    int64_t first = -1, last = -1;
    const RangeAsked asked = single_range(field, size, first, last);
    if (asked == RangeAsked::Whole)
        FUZZ_CHECK(field.find(',') != std::string::npos);
    if (asked != RangeAsked::One)
        return;
    // Bytes of the file only, and a range that names them reads as them.
    FUZZ_CHECK(0 <= first && first <= last && last < size);
    int64_t again_first = -1, again_last = -1;
    FUZZ_CHECK(single_range("bytes=" + std::to_string(first) + "-" + std::to_string(last), size, again_first,
                            again_last) == RangeAsked::One &&
               again_first == first && again_last == last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    uint64_t raw = 0;
    std::memcpy(&raw, bytes, std::min(size, sizeof raw));
    // No stored file is larger than a file may be.
    const int64_t file_size = static_cast<int64_t>(raw % (kMaxFileBytes + 1));
    const std::string field(reinterpret_cast<const char*>(bytes) + std::min(size, sizeof raw),
                            size - std::min(size, sizeof raw));

    int64_t number = -1;
    if (field_number(field, number)) {
        const size_t zeros = std::min(field.find_first_not_of('0'), field.size() - 1);
        FUZZ_CHECK(number >= 0 && std::to_string(number) == field.substr(zeros));
    }
    for (int64_t length : {file_size, int64_t(0), int64_t(1)}) read_range(field, length);

    // A key names one file inside its area's folder, and nothing else.
    if (valid_key(field))
        FUZZ_CHECK(field.size() <= 255 && field[0] != '.' && field.find('/') == std::string::npos &&
                   field.find('\0') == std::string::npos && field.find("..") == std::string::npos);
    return 0;
}
