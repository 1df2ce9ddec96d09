#pragma once
// Digests as text.
#include <cstddef>
#include <string>

namespace uto::vault {

// Lower-case hex of the bytes.
std::string hex_of(const unsigned char* data, size_t size);

}  // namespace uto::vault
