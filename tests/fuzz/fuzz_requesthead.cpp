// The course server's front door as a connection reads a request: the head
// scanned as its bytes arrive in pieces, read by the strict parser, its
// framing checked, then a chunked body decoded into small buffers. The first
// byte of the input says how large the pieces are.
#include <boost/beast/http/error.hpp>
#include <algorithm>
#include <cstdint>
#include <string>
#include "bounds.h"
#include "fuzzcheck.h"
#include "requestparser.h"

using namespace utoserver;
namespace http = boost::beast::http;

namespace {

// The scan a connection makes, given `piece` more bytes at a time; `end` the head's length once Done.
HeadScan::Verdict scan(const char* data, size_t size, size_t piece, size_t& end) {
    HeadScan scan;
    for (size_t have = std::min(size, piece);; have = std::min(size, have + piece)) {
        const HeadScan::Verdict verdict = scan.feed(data, std::min(have, kMaxHeadBytes));
        if (verdict != HeadScan::More || have == size) {
            end = scan.end();
            return verdict;
        }
    }
}

// Decodes a chunked body arriving in pieces into a buffer of `room` bytes at a
// time, as a connection's body does: the bytes it gave out.
size_t decode_chunks(RequestParser& parser, const std::string& body, size_t piece, size_t room) {
    std::string buffered;
    size_t arrived = 0, decoded = 0;
    std::string out(room, '\0');
    while (!parser.is_done()) {
        parser.body_into(&out[0], room);
        boost::beast::error_code ec;
        const size_t used = parser.put(boost::asio::const_buffer(buffered.data(), buffered.size()), ec);
        FUZZ_CHECK(used <= buffered.size());
        FUZZ_CHECK(parser.body_got() <= room);
        buffered.erase(0, used);
        decoded += parser.body_got();
        if (ec && ec != http::error::need_more && ec != http::error::need_buffer)
            break;  // a malformed body: the connection ends
        if (used > 0 || parser.body_got() > 0)
            continue;
        // Nothing could be taken: more bytes, unless a chunk's line is already too long or none are left.
        if (buffered.size() > kMaxHeadBytes || arrived == body.size())
            break;
        const size_t more = std::min(piece, body.size() - arrived);
        buffered.append(body, arrived, more);
        arrived += more;
    }
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1)
        return 0;
    const size_t piece = 1 + bytes[0] % 64 * (bytes[0] & 0x80 ? 512 : 1);
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    --size;

    // Whole or in pieces, the scan comes to the same verdict at the same place.
    size_t end = 0, whole_end = 0;
    const HeadScan::Verdict verdict = scan(data, size, piece, end);
    FUZZ_CHECK(verdict == scan(data, size, size + 1, whole_end));
    if (verdict != HeadScan::Done)
        return 0;
    FUZZ_CHECK(end == whole_end && end <= std::min(size, kMaxHeadBytes));

    Request request;
    RequestParser parser(request);
    parser.eager(false);
    boost::beast::error_code ec;
    const size_t used = parser.put(boost::asio::const_buffer(data, end), ec);
    if (ec || used != end || !parser.is_header_done())
        return 0;
    FUZZ_CHECK(request.fields.size() <= kMaxHeaderFields);
    if (check_framing(parser, request))
        return 0;
    FUZZ_CHECK(!(request.chunked && request.length));
    if (!request.chunked)
        return 0;
    parser.eager(true);
    const std::string body(data + end, size - end);
    FUZZ_CHECK(decode_chunks(parser, body, piece, 1 + piece % 97) <= body.size());
    return 0;
}
