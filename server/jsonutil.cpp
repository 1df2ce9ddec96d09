/*
 * Wraps JsonCpp so that callers get an empty optional, false or an empty array where a member is
 * missing or of another type. The readers look the member up and test its type before converting
 * it.
 */
#include "jsonutil.h"
#include <memory>

namespace utoserver::json {

bool parse(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

std::string write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::optional<std::string> text(const Json::Value& object, const char* key) {
    // isObject() has to come first, since isMember() may throw on other types.
    if (!object.isObject() || !object.isMember(key))
        return std::nullopt;
    const Json::Value& v = object[key];
    if (v.isString())
        return v.asString();
    if (v.isInt64())
        return std::to_string(v.asInt64());
    // Reached by integers above the signed range, such as 9223372036854775808.
    if (v.isUInt64())
        return std::to_string(v.asUInt64());
    return std::nullopt;
}

std::optional<int64_t> integer(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key))
        return std::nullopt;
    const Json::Value& v = object[key];
    if (v.isBool())
        return v.asBool() ? 1 : 0;
    if (v.isInt64())
        return v.asInt64();
    if (v.isDouble() && v.isIntegral() && v.asDouble() > -9.2e18 && v.asDouble() < 9.2e18)
        return static_cast<int64_t>(v.asDouble());
    if (v.isString()) {
        const std::string s = v.asString();
        char* end = nullptr;
        long long parsed = std::strtoll(s.c_str(), &end, 10);
        // "12x" stops at the x and counts as absent. An empty text would pass the terminator test
        // as 0, so it is excluded by itself.
        if (!s.empty() && end && *end == '\0')
            return parsed;
    }
    return std::nullopt;
}

bool flag(const Json::Value& object, const char* key) {
    // Absent and unreadable members are false; true, -1 and "7" are true.
    return integer(object, key).value_or(0) != 0;
}

Json::Value array(const Json::Value& object, const char* key) {
    if (object.isObject() && object.isMember(key) && object[key].isArray())
        return object[key];
    return Json::Value(Json::arrayValue);
}

}  // namespace utoserver::json
