#include "requestparser.h"
#include <strings.h>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <limits>
#include "bounds.h"

namespace utoserver {

namespace http = boost::beast::http;

HeadScan::Verdict HeadScan::feed(const char* data, size_t size) {
    for (; m_at < size; ++m_at) {
        const char c = data[m_at];
        const bool bare_cr = m_previous == '\r' && c != '\n';
        const bool bare_lf = c == '\n' && m_previous != '\r';
        // Controls other than the line ends and tabs, NUL among them, have no place in a head.
        const bool control =
            (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
        // A line that begins with white space continues the last field (obs-fold), or
        // starts the request line oddly: both are refused rather than guessed at.
        const bool folded = m_line_length == 0 && (c == ' ' || c == '\t');
        if (bare_cr || bare_lf || control || folded)
            return Malformed;
        m_previous = c;
        if (c != '\n') {
            ++m_line_length;
            continue;
        }
        // The line ends; its CR was counted.
        const bool empty = m_line_length == 1;
        m_line_length = 0;
        if (empty) {
            m_end = m_at + 1;
            return Done;
        }
        if (++m_lines > kMaxHeaderFields + 1)
            return TooLarge;
    }
    return size >= kMaxHeadBytes ? TooLarge : More;
}

RequestParser::RequestParser(Request& request) : m_request(request) {
    header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    // Bodies are bounded by the routes, which know what they take. (Beast 1.74
    // compares a length with an empty limit as with 0: the largest number stands for none.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
}

void RequestParser::body_into(char* data, size_t size) {
    m_out = data;
    m_room = size;
    m_got = 0;
}

void RequestParser::on_request_impl(http::verb, boost::beast::string_view method,
                                    boost::beast::string_view target, int version,
                                    boost::beast::error_code& ec) {
    m_request.method.assign(method.data(), method.size());
    m_request.target.assign(target.data(), target.size());
    m_request.path = m_request.target.substr(0, m_request.target.find('?'));
    m_request.version = version;
    ec = {};
}

void RequestParser::on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) {
    ec = http::error::bad_method;
}

void RequestParser::on_field_impl(http::field, boost::beast::string_view name,
                                  boost::beast::string_view value, boost::beast::error_code& ec) {
    if (++m_fields > kMaxHeaderFields) {
        ec = http::error::header_limit;
        return;
    }
    // Trailer fields of a chunked body are read past, never taken as the head's.
    if (!m_header_done)
        m_request.fields.emplace_back(std::string(name.data(), name.size()),
                                      std::string(value.data(), value.size()));
    ec = {};
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
    m_header_done = true;
    ec = {};
}

void RequestParser::on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code& ec) {
    ec = {};
}

size_t RequestParser::copy(boost::beast::string_view body, boost::beast::error_code& ec) {
    // A full destination stops the parser where it is, until the next put().
    if (m_room == 0) {
        ec = http::error::need_buffer;
        return 0;
    }
    const size_t n = std::min(m_room, body.size());
    std::memcpy(m_out, body.data(), n);
    m_out += n;
    m_room -= n;
    m_got += n;
    ec = {};
    return n;
}

size_t RequestParser::on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) {
    return copy(body, ec);
}

void RequestParser::on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                                         boost::beast::error_code& ec) {
    ec = {};
}

size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                         boost::beast::error_code& ec) {
    return copy(body, ec);
}

void RequestParser::on_finish_impl(boost::beast::error_code& ec) {
    ec = {};
}

const char* check_framing(const RequestParser& parser, Request& request) {
    int hosts = 0;
    bool transfer_encoding = false;
    for (const auto& [name, value] : request.fields) {
        hosts += ::strcasecmp(name.c_str(), "Host") == 0;
        transfer_encoding = transfer_encoding || ::strcasecmp(name.c_str(), "Transfer-Encoding") == 0;
    }
    if (hosts > 1 || (hosts == 0 && request.version >= 11))
        return "one Host field required";
    request.chunked = parser.chunked();
    if (transfer_encoding && (!request.chunked || request.version < 11))
        return "unsupported transfer coding";
    if (const auto length = parser.content_length())
        request.length = *length;
    request.expects_continue =
        request.version >= 11 && ::strcasecmp(request.header("Expect").c_str(), "100-continue") == 0;
    return nullptr;
}

}  // namespace utoserver
