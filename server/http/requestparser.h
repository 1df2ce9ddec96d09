#pragma once
// The strict reading of a request's head and the decoding of its chunks: the
// head's bytes are checked as they come (no NUL, no bare CR or LF, no folded
// lines, a bounded number of fields), then Beast's parser reads the line and
// the fields (one valid Content-Length, no Content-Length beside
// Transfer-Encoding) and decodes chunked bodies into the caller's memory.
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include "request.h"

namespace utoserver {

// Follows the bytes of a head as they arrive.
class HeadScan {
public:
    enum Verdict { More, Done, Malformed, TooLarge };
    // Looks at `data[0, size)`, of which the first bytes were seen before.
    Verdict feed(const char* data, size_t size);
    // The head's length once Done.
    size_t end() const { return m_end; }

private:
    size_t m_at = 0;
    size_t m_lines = 0;
    size_t m_line_length = 0;
    char m_previous = 0;
    size_t m_end = 0;
};

class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    explicit RequestParser(Request& request);
    // Where put() copies body bytes next, up to `size` of them.
    void body_into(char* data, size_t size);
    size_t body_got() const { return m_got; }

private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int version,
                         boost::beast::error_code& ec) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) override;
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                       boost::beast::string_view value, boost::beast::error_code& ec) override;
    void on_header_impl(boost::beast::error_code& ec) override;
    void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code& ec) override;
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                              boost::beast::error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code& ec) override;
    void on_finish_impl(boost::beast::error_code& ec) override;
    size_t copy(boost::beast::string_view body, boost::beast::error_code& ec);

    Request& m_request;
    bool m_header_done = false;
    size_t m_fields = 0;  // trailer fields included
    char* m_out = nullptr;
    size_t m_room = 0;
    size_t m_got = 0;
};

// The rules of a head beyond its syntax, once the parser has read it: one Host
// on HTTP/1.1 (RFC 9112, 3.2) and a body framed by one rule only. Sets the
// request's framing (chunked, length, expects_continue); the reason it is
// refused (400), or null.
const char* check_framing(const RequestParser& parser, Request& request);

}  // namespace utoserver
