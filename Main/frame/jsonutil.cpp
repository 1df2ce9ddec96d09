/*
 * Converts JSON values by testing their type before each read, so a member of an unexpected type
 * gives empty text or a number instead of an exception. Parsing catches the parser's exceptions
 * for the same reason.
 */
#include "frame/jsonutil.h"

#include <cmath>
#include <limits>
#include <QCoreApplication>
#include <json/reader.h>
#include <json/writer.h>

namespace uto {

QString json_text(const Json::Value& value) {
    if (value.isString())
        return QString::fromUtf8(value.asCString());
    if (value.isBool() || value.isNumeric())
        return QString::fromStdString(value.asString());
    return {};
}

// Out-of-range numbers are clamped to the qint64 limits. Fractions are cut, so 3.7 gives 3, but
// the text "3.7" is no whole number and gives 0.
qint64 json_int64(const Json::Value& value) {
    if (value.isInt64())
        return value.asInt64();
    if (value.isUInt64())
        return std::numeric_limits<qint64>::max();
    if (value.isDouble()) {
        const double number = value.asDouble();
        if (std::isnan(number))
            return 0;
        // The bound lies just under 2^63, about 9.223e18; casting a double beyond the range would
        // be undefined.
        if (number >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(number);
    }
    if (value.isBool())
        return value.asBool() ? 1 : 0;
    if (value.isString())
        return QString::fromUtf8(value.asCString()).trimmed().toLongLong();
    return 0;
}

bool json_has(const Json::Value& value, const char* name) {
    return value.isObject() && value.isMember(name);
}

std::string write_json(const Json::Value& value) {
    return Json::StyledWriter().write(value);
}

bool parse_json(const std::string& text, Json::Value& value) {
    try {
        return Json::Reader().parse(text, value, true);
    } catch (const std::exception&) {
        // Drops whatever was parsed before the exception.
        value = Json::Value();
        return false;
    }
}

QString unreadable_reply_text() {
    return QCoreApplication::translate("uto", "服务器返回了无法识别的回复，请稍后重试。");
}

}  // namespace uto
