/*
 * Converts bytes to padded Base64 and back through OpenSSL's block functions, checking the form
 * itself before decoding.
 */
#include "base64.h"
#include <openssl/evp.h>

namespace utoserver::base64 {

std::string encode(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 4 bytes need 9, and the resize leaves 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

std::optional<std::string> decode(const std::string& text) {
    // EVP_DecodeBlock skips blanks and ignores what padding means: the form is checked here.
    if (text.size() % 4 != 0 || text.size() > (size_t(1) << 20))
        return std::nullopt;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '/';
        // Padding may stand only in the last two places, and no letter may follow it: "QQ=="
        // passes, "QQ=A" does not.
        if (c == '=' && i + 2 >= text.size())
            ++padding;
        else if (!letter || padding > 0)
            return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) < 0)
        return std::nullopt;
    // EVP_DecodeBlock gives zero bytes for padding: "QQ==" decodes to three bytes, and dropping
    // two leaves "A".
    out.resize(out.size() - padding);
    return out;
}

}  // namespace utoserver::base64
