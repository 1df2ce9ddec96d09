// The network module's reading of every reply of the course server to the
// program: the envelope {"code", "msg", "data"} of a reply of some status
// (the input's first byte picks it), and the session token in a sign-in's data.
#include <json/json.h>
#include <cstdint>
#include <memory>
#include <string>
#include "fuzzcheck.h"
#include "replyreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1)
        return 0;
    static const long kStatuses[] = {200, 204, 302, 401, 404, 500};
    netmodule::HttpResult http;
    http.status = kStatuses[bytes[0] % 6];
    http.body.assign(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    const netmodule::Outcome out = netmodule::read_reply(http, "127.0.0.1");
    // Every outcome tells the user something; only a 401 makes the program sign in again.
    FUZZ_CHECK(!out.text.empty() && (!out.token_rejected || http.status == 401));
    netmodule::token_of(http.body);
    if (!out.ok)
        return 0;
    // What is handed on as data is one JSON object, from a reply that was a success.
    FUZZ_CHECK(http.status < 300);
    Json::CharReaderBuilder strict;
    Json::CharReaderBuilder::strictMode(&strict.settings_);
    std::unique_ptr<Json::CharReader> reader(strict.newCharReader());
    Json::Value data;
    std::string errors;
    FUZZ_CHECK(reader->parse(out.text.data(), out.text.data() + out.text.size(), &data, &errors) &&
               data.isObject());
    const std::string token = netmodule::token_of(out.text);
    FUZZ_CHECK(token.empty() || token == data["result"]["token"].asString());
    return 0;
}
