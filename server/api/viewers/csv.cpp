/*
 * Builds CSV text in pieces for a caller to join: header gives only the byte order mark, once at
 * the start, and each record, column titles included, is a row.
 */
#include "csv.h"
#include <ctime>

namespace utoserver::viewers::csv {

std::string header() {
    return "\xEF\xBB\xBF";
}

std::string row(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        out += i ? ",\"" : "\"";
        // Only the first character counts: =1+1 is written as "'=1+1", while 1=1 stays as it is.
        if (!field.empty() && std::string("=+-@\t\r").find(field[0]) != std::string::npos)
            out += '\'';
        for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    }
    return out + "\r\n";
}

std::string time_text(long long seconds) {
    if (seconds <= 0)
        return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "";
    if (localtime_r(&t, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace utoserver::viewers::csv
