#pragma once
// Type-checked reading of request members: a member of the wrong type counts as
// absent instead of throwing.
#include <json/json.h>
#include <cstdint>
#include <optional>
#include <string>

namespace utoserver::json {

bool parse(const std::string& text, Json::Value& out);
std::string write(const Json::Value& value);
// Texts as sent; numbers are taken as their decimal text.
std::optional<std::string> text(const Json::Value& object, const char* key);
// Integers, booleans (0/1) and decimal texts.
std::optional<int64_t> integer(const Json::Value& object, const char* key);
bool flag(const Json::Value& object, const char* key);
// The member when it is an array, else an empty array.
Json::Value array(const Json::Value& object, const char* key);

}  // namespace utoserver::json
