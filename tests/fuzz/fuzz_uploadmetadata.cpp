// What an upload's client declares and what the bucket store carries between
// its parts: the Upload-Metadata value with its sha256 entry, and the carried
// digest's state text as the database gives it back.
#include <cstdint>
#include <string>
#include "fuzzcheck.h"
#include "uploaddigest.h"

using namespace utoserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);

    std::string hex;
    bool follows = false;
    if (parse_upload_metadata(text, hex, follows) && !hex.empty()) {
        // A digest read is one that can be declared again, and reads back the same.
        FUZZ_CHECK(hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos);
        std::string again;
        FUZZ_CHECK(parse_upload_metadata(upload_digest_metadata(hex), again, follows) && again == hex);
    }

    CarriedDigest carried;
    if (!carried.resume(text))
        return 0;
    // A state taken up is written down again as one that gives the same digest.
    const std::string state = carried.state();
    CarriedDigest again;
    FUZZ_CHECK(!state.empty() && again.resume(state) && again.hex() == carried.hex());
    carried.add(text.data(), text.size());
    FUZZ_CHECK(carried.hex("x", 1).size() == 64);
    return 0;
}
