/*
 * Turns header text into numbers and an inclusive byte range, reporting bad input by return value.
 */
#include "requestfields.h"

namespace utoserver {

bool field_number(const std::string& text, int64_t& out) {
    // Eighteen nines fit in int64_t, so stoll cannot overflow and throw.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoll(text);
    return true;
}

RangeAsked single_range(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return RangeAsked::Malformed;
    if (header.find(',') != std::string::npos)
        return RangeAsked::Whole;
    const std::string byte_range = header.substr(prefix.size());
    const size_t dash = byte_range.find('-');
    if (dash == std::string::npos)
        return RangeAsked::Malformed;
    const std::string a = byte_range.substr(0, dash), b = byte_range.substr(dash + 1);
    int64_t x = 0, y = 0;
    if (a.empty()) {
        if (b.empty() || (field_number(b, y) && y == 0))
            return RangeAsked::Unsatisfiable;
        if (!field_number(b, y))
            return RangeAsked::Malformed;
        // Of 1000 bytes, "-200" gives 800 to 999 and "-5000" all from 0.
        first = size > y ? size - y : 0;
        last = size - 1;
    } else {
        if (!field_number(a, x) || (!b.empty() && (!field_number(b, y) || y < x)))
            return RangeAsked::Malformed;
        first = x;
        // Of 1000 bytes, "900-" and "900-5000" both end at 999.
        last = b.empty() || y >= size ? size - 1 : y;
    }
    // An empty file, or a start of 1000 in 1000 bytes, has nothing to send.
    return size > 0 && first < size ? RangeAsked::One : RangeAsked::Unsatisfiable;
}

}  // namespace utoserver
