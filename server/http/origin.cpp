#include "origin.h"
#include <arpa/inet.h>
#include <algorithm>
#include <cctype>

namespace utoserver {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The name of "name:port", "[v6]:port" or a bare name.
std::string name_of(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? std::string() : host.substr(1, close - 1);
    }
    return host.substr(0, host.find(':'));
}

bool is_address(const std::string& name) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, name.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

}  // namespace

bool foreign_without_token(const Request& req) {
    if (req.has("Authorization") || !req.has("Origin"))
        return false;
    // The program sends no Origin; a page of this server names the address it was loaded from.
    return lower(req.header("Origin")) != req.scheme + "://" + req.host;
}

bool own_host(const std::string& host, const std::vector<std::string>& names) {
    const std::string name = name_of(host);
    if (name.empty())
        return false;
    if (is_address(name) || name == "localhost")
        return true;
    for (const std::string& own : names)
        if (lower(name_of(own)) == name)
            return true;
    return false;
}

}  // namespace utoserver
