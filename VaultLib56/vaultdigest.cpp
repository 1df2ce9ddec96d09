/*
 * Writes bytes as hex, the high half of each byte first: 0x3f gives "3f", no bytes give an empty
 * string.
 */
#include "vaultdigest.h"

namespace uto::vault {

std::string hex_of(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

}  // namespace uto::vault
