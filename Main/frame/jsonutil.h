#pragma once
// Reading server JSON without surprises: jsoncpp's as*() throw on a member of the
// wrong type, and server text must never end the program. Plus the one writer.
#include <string>
#include <QString>

namespace Json {
class Value;
}

namespace uto {

// Text of a string, number or bool; empty for null, arrays and objects.
QString json_text(const Json::Value& value);
// Whole number of a number, a numeric text or a bool; 0 otherwise.
qint64 json_int64(const Json::Value& value);
inline int json_int(const Json::Value& value) {
    return static_cast<int>(json_int64(value));
}
// Whether `value` is an object holding `name`.
bool json_has(const Json::Value& value, const char* name);

// Request bodies are written with the styled writer.
std::string write_json(const Json::Value& value);
// Parses with comments allowed; false for anything that is not JSON, including
// text the parser gives up on by throwing (nesting deeper than its stack limit).
bool parse_json(const std::string& text, Json::Value& value);
// The user's text for a reply that parsed but cannot be used as it is.
QString unreadable_reply_text();

}  // namespace uto
