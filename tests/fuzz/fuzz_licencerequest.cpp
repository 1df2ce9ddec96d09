// A viewer's licence request, new or renewed, as the licence operations read
// it: the video, the device's public key (Base64 of a P-256 point), its label,
// the licence and the seconds watched; a key taken for a new licence is one a
// content key can be wrapped for.
#include <cstdint>
#include <string>
#include "fuzzcheck.h"
#include "jsonutil.h"
#include "viewers/licences.h"
#include "licencewrap.h"

using namespace utoserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Json::Value body;
    if (!json::parse(std::string(reinterpret_cast<const char*>(bytes), size), body) || !body.isObject())
        return 0;
    viewers::LicenceRequest renewal;
    if (viewers::read_request(body, true, renewal).ok()) {
        FUZZ_CHECK(licencewrap::device_key_form(renewal.device_key) && renewal.licence > 0);
        FUZZ_CHECK(renewal.seconds >= 0 && renewal.seconds <= 86400 &&
                   json::valid_utf8(renewal.device_label));
    }
    viewers::LicenceRequest request;
    if (!viewers::read_request(body, false, request).ok())
        return 0;
    FUZZ_CHECK(licencewrap::valid_device_key(request.device_key));
    const licencewrap::Fixed fixed{std::string(31, '\0') + '\x07', std::string(12, 'n')};
    const auto wrapped = licencewrap::wrap(request.device_key, std::string(32, 'k'), request.video, &fixed);
    FUZZ_CHECK(wrapped && wrapped->ephemeral_key.size() == 65 && wrapped->sealed.size() == 48);
    return 0;
}
