/*
 * Encodes bytes through Qt's Base64; null text counts as empty.
 */
#include "frame/common/base64.h"

#include <QByteArray>

namespace uto {

std::string base64_text(const char* text) {
    return QByteArray(text ? text : "").toBase64().toStdString();
}

// A negative count is treated as 0. Any "=" padding stays in the result.
std::string base64url(const unsigned char* data, int count) {
    std::string encoded =
        QByteArray(reinterpret_cast<const char*>(data), count < 0 ? 0 : count).toBase64().toStdString();
    for (char& c : encoded) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return encoded;
}

}  // namespace uto
