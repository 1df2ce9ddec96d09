#pragma once
#include <string>

namespace uto {

// Standard-alphabet Base64 with padding of the bytes up to the NUL.
std::string base64_text(const char* text);
// URL-safe Base64 ("-" and "_" for "+" and "/").
std::string base64url(const unsigned char* data, int count);

}  // namespace uto
