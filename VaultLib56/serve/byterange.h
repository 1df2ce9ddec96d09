#pragma once
// What a request's Range header asks of a body of known size (only the one
// form players send is honoured: a single byte range), and what a web
// server's Content-Range answers.
#include <cstdint>
#include <string>

namespace uto::serve {

struct ByteRange {
    enum Kind {
        Whole,          // no range, or one this server does not take up: the whole body, 200
        Part,           // bytes first … last (inclusive), 206
        Unsatisfiable,  // nothing of the body is in it, 416
    };
    Kind kind = Whole;
    uint64_t first = 0;
    uint64_t last = 0;
};

ByteRange parse_range(const std::string& header, uint64_t size);

// "bytes a-b/size" (a <= b < size) or "bytes */size", where `first` and
// `last` are UINT64_MAX; false for anything else.
bool parse_content_range(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& total);

}  // namespace uto::serve
