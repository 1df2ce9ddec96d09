#pragma once
// Type-checked reading of request members: a member of the wrong type counts as
// absent instead of throwing.
#include <json/json.h>
#include <cstdint>
#include <optional>
#include <string>

namespace utoserver::json {

// False for text that is not JSON (RFC 8259: no comments, nothing after the
// value), nested deeper than the request limit, or that holds text which is
// not UTF-8; never throws.
bool parse(const std::string& text, Json::Value& out);
std::string write(const Json::Value& value);
// What a JSON text would cost as a tree, read off its text without building
// anything: an upper bound of its values (each element, member and container
// counted once) and its deepest nesting.
struct Measure {
    size_t values = 1;
    int depth = 0;
};
Measure measure(const std::string& text);
// Texts as sent; integers (not fractions) are taken as their decimal text.
std::optional<std::string> text(const Json::Value& object, const char* key);
// Integers in the 64-bit range, booleans (0/1), integral numbers written with a
// fraction or exponent up to 2^53, and decimal texts of 64-bit integers.
std::optional<int64_t> integer(const Json::Value& object, const char* key);
std::optional<int64_t> integer(const Json::Value& value);
bool flag(const Json::Value& object, const char* key);
// Whether an optional member is absent or of the kind `text` (`integer`) reads:
// one of another kind makes the request malformed rather than the member absent.
bool text_or_absent(const Json::Value& object, const char* key);
bool integer_or_absent(const Json::Value& object, const char* key);
// The member when it is an array, else an empty array.
Json::Value array(const Json::Value& object, const char* key);
// Well-formed UTF-8: no stray or overlong bytes, no surrogates, nothing past U+10FFFF.
bool valid_utf8(const std::string& text);

}  // namespace utoserver::json
