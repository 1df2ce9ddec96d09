#include "jsonutil.h"
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include "bounds.h"

namespace utoserver::json {

namespace {

// 2^53: every integer up to it has an exact double.
constexpr double kExactDouble = 9007199254740992.0;

// A text no engine keeps as it came: a NUL ends it in PostgreSQL.
bool plain_text(const std::string& text) {
    return valid_utf8(text) && text.find('\0') == std::string::npos;
}

// Depth is bounded by the parser's limit, so this recursion is too.
bool texts_valid(const Json::Value& value) {
    if (value.isString())
        return plain_text(value.asString());
    if (value.isArray()) {
        for (const auto& item : value)
            if (!texts_valid(item))
                return false;
    }
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!plain_text(it.name()) || !texts_valid(*it))
                return false;
    }
    return true;
}

std::optional<int64_t> decimal(const std::string& s) {
    const size_t digits = s.compare(0, 1, "-") == 0 ? 1 : 0;
    if (s.size() <= digits || s.find_first_not_of("0123456789", digits) != std::string::npos)
        return std::nullopt;
    errno = 0;
    const long long parsed = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return std::nullopt;
    return parsed;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The code unit of "\uXXXX" at `at`, or -1.
long escaped_unit(const std::string& text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Escaped surrogates come in pairs, a high one before a low one: the parser
// would join a high one with whatever escape follows, or keep a lone one as
// bytes that are no UTF-8.
bool surrogates_paired(const std::string& text) {
    for (size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 2)) {
        // An escaped backslash before "u" is no escape.
        size_t backslashes = 0;
        while (at > backslashes && text[at - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 1)
            continue;
        const long unit = escaped_unit(text, at);
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = escaped_unit(text, at + 6);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            at += 6;
        }
    }
    return true;
}

// Calls `each` with every character of a JSON text outside its strings.
template <typename Each>
void outside_strings(const std::string& text, Each each) {
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else {
            each(c);
        }
    }
}

// A "/" outside strings starts a comment, and JSON has none. The reader takes
// one after a member's value even when told to take none, and a quote inside
// one would read to measure() as the start of a string, hiding the values
// after it from the count.
bool has_comment(const std::string& text) {
    bool found = false;
    outside_strings(text, [&found](char c) { found = found || c == '/'; });
    return found;
}

}  // namespace

bool parse(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    // JSON and nothing else: no comments, and nothing after the value.
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kMaxJsonDepth;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!surrogates_paired(text) || has_comment(text))
        return false;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && texts_valid(out);
    } catch (const std::exception&) {
        // The reader throws when the nesting passes the limit.
        out = Json::Value();
        return false;
    }
}

Measure measure(const std::string& text) {
    // Every value but the first follows a comma or an opening bracket outside
    // a string; a member's name and value count as one.
    Measure m;
    int depth = 0;
    outside_strings(text, [&](char c) {
        if (c == '[' || c == '{') {
            ++m.values;
            m.depth = std::max(m.depth, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',') {
            ++m.values;
        }
    });
    return m;
}

std::string write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::optional<std::string> text(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key))
        return std::nullopt;
    const Json::Value& v = object[key];
    if (v.isString())
        return v.asString();
    if (v.type() == Json::intValue)
        return std::to_string(v.asInt64());
    if (v.type() == Json::uintValue)
        return std::to_string(v.asUInt64());
    return std::nullopt;
}

std::optional<int64_t> integer(const Json::Value& v) {
    if (v.isBool())
        return v.asBool() ? 1 : 0;
    if ((v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt64())
        return v.asInt64();
    // Integral numbers written with a fraction or an exponent (2.0, 1e3), as far
    // as a double holds them exactly: past that the number is no longer the one sent.
    if (v.type() == Json::realValue && v.isIntegral() && std::fabs(v.asDouble()) <= kExactDouble)
        return static_cast<int64_t>(v.asDouble());
    if (v.isString())
        return decimal(v.asString());
    return std::nullopt;
}

std::optional<int64_t> integer(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key))
        return std::nullopt;
    return integer(object[key]);
}

bool flag(const Json::Value& object, const char* key) {
    return integer(object, key).value_or(0) != 0;
}

bool text_or_absent(const Json::Value& object, const char* key) {
    return !object.isObject() || !object.isMember(key) || text(object, key).has_value();
}

bool integer_or_absent(const Json::Value& object, const char* key) {
    return !object.isObject() || !object.isMember(key) || integer(object, key).has_value();
}

Json::Value array(const Json::Value& object, const char* key) {
    if (object.isObject() && object.isMember(key) && object[key].isArray())
        return object[key];
    return Json::Value(Json::arrayValue);
}

bool valid_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int more = 0;
        uint32_t code = 0, least = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

}  // namespace utoserver::json
