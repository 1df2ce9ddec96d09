/*
 * Reads the two HTTP byte-range headers by plain string splitting. The request side forgives
 * blanks and letter case, clamps to the body and falls back to the whole body when the text makes
 * no sense; the answer side takes one exact spelling and refuses the rest.
 */
#include "byterange.h"

#include <cctype>

namespace uto::serve {

namespace {

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// `b` must be in lower case, as only `a` is folded; both must end together, so "byte" does not
// match "bytes".
bool lower_equal(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return i == a.size() && !b[i];
}

// Digits only. A number too large to hold is kept as the largest value, which
// is past the end of any body.
bool parse_number(const std::string& text, uint64_t& value) {
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, so nothing wraps, and once at UINT64_MAX the
        // value stays there whatever digits follow.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return true;
}

// At most 19 digits: any such number fits in 64 bits.
bool digits(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return true;
}

}  // namespace

// For a size of 1000, "bytes=900-" and "bytes=900-4999" give 900 to 999, "bytes=1000-" is
// Unsatisfiable, and "bytes=5-2" or a list of ranges gives Whole.
ByteRange parse_range(const std::string& header, uint64_t size) {
    ByteRange whole;
    const auto equals = header.find('=');
    if (equals == std::string::npos || !lower_equal(trimmed(header.substr(0, equals)), "bytes"))
        return whole;
    const std::string bounds = trimmed(header.substr(equals + 1));
    const auto dash = bounds.find('-');
    if (bounds.find(',') != std::string::npos || dash == std::string::npos)
        return whole;
    const std::string a = trimmed(bounds.substr(0, dash)), b = trimmed(bounds.substr(dash + 1));
    uint64_t first = 0, last = 0;
    ByteRange range;
    range.kind = ByteRange::Part;
    if (a.empty()) {  // the last `b` bytes
        if (!parse_number(b, last))
            return whole;
        if (last == 0 || size == 0)
            return {ByteRange::Unsatisfiable};
        // With a size of 1000, "-200" gives 800 to 999 and "-5000" gives the whole body, still as
        // a Part.
        range.first = last >= size ? 0 : size - last;
        range.last = size - 1;
        return range;
    }
    if (!parse_number(a, first) || (!b.empty() && (!parse_number(b, last) || last < first)))
        return whole;
    // Also catches an empty body, for which size - 1 below would wrap.
    if (first >= size)
        return {ByteRange::Unsatisfiable};
    range.first = first;
    range.last = b.empty() || last >= size ? size - 1 : last;
    return range;
}

// Use the outputs only on true: `total` may already be written when the span turns out bad. A
// total of "*" is refused.
bool parse_content_range(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& total) {
    const std::string unit = "bytes ";
    if (text.compare(0, unit.size(), unit) != 0)
        return false;
    const std::string rest = text.substr(unit.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || !digits(rest.substr(slash + 1), total))
        return false;
    const std::string span = rest.substr(0, slash);
    if (span == "*") {
        first = last = UINT64_MAX;
        return true;
    }
    const auto dash = span.find('-');
    return dash != std::string::npos && digits(span.substr(0, dash), first) &&
           digits(span.substr(dash + 1), last) && first <= last && last < total;
}

}  // namespace uto::serve
