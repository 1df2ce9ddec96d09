#pragma once
// Base64 (RFC 4648, with padding) for the bytes that travel inside JSON.
#include <optional>
#include <string>

namespace utoserver::base64 {

std::string encode(const std::string& bytes);
// The bytes of well-formed Base64 (padded, no blanks); nothing for anything else.
std::optional<std::string> decode(const std::string& text);

}  // namespace utoserver::base64
