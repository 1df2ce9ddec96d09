#pragma once
// What a request's Range header asks of a body of known size. Only the one
// form players send is honoured: a single byte range.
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

}  // namespace uto::serve
