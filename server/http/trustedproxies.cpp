/*
 * Turns address texts into 16 bytes, IPv4 mapped into IPv6, so that one comparison of leading bits
 * serves both families. add() fills the list of networks, trusted() matches an address against it,
 * and client() walks X-Forwarded-For from its right end until it meets a hop that trusted() does
 * not accept. Text that is no address is never trusted.
 */
#include "trustedproxies.h"
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace utoserver {

namespace {

// The address as 16 bytes (IPv4 as mapped into IPv6).
bool address_bytes(const std::string& text, unsigned char out[16]) {
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memset(out, 0, 10);
        out[10] = out[11] = 0xff;
        std::memcpy(out + 12, &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(out, &v6, 16);
        return true;
    }
    return false;
}

bool is_v4(const unsigned char bytes[16]) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes, prefix, 12) == 0;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string normal_address(const std::string& text) {
    unsigned char bytes[16];
    if (text.empty() || !address_bytes(text, bytes))
        return {};
    char out[INET6_ADDRSTRLEN];
    if (is_v4(bytes))
        return ::inet_ntop(AF_INET, bytes + 12, out, sizeof out) ? out : "";
    return ::inet_ntop(AF_INET6, bytes, out, sizeof out) ? out : "";
}

bool TrustedProxies::add(const std::string& text) {
    const size_t slash = text.find('/');
    Network network{};
    if (!address_bytes(text.substr(0, slash), network.bytes))
        return false;
    const int width = is_v4(network.bytes) ? 32 : 128;
    network.bits = width;
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        // At most three digits, so atoi() cannot overflow; a sign or a space is refused.
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        network.bits = std::atoi(bits.c_str());
        if (network.bits > width)
            return false;
    }
    // Kept over the 128 bits of the mapped form.
    network.bits += 128 - width;
    m_networks.push_back(network);
    return true;
}

bool TrustedProxies::trusted(const std::string& address) const {
    unsigned char bytes[16];
    if (!address_bytes(address, bytes))
        return false;
    for (const Network& network : m_networks) {
        const int whole = network.bits / 8, rest = network.bits % 8;
        if (std::memcmp(bytes, network.bytes, static_cast<size_t>(whole)) != 0)
            continue;
        const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
        // With all 128 bits compared, `whole` is 16, past the end of both arrays; testing `rest`
        // first keeps that index from being read.
        if (rest == 0 || (bytes[whole] & mask) == (network.bytes[whole] & mask))
            return true;
    }
    return false;
}

std::string TrustedProxies::client(const std::string& peer, const std::string& forwarded_for) const {
    if (forwarded_for.empty() || !trusted(peer))
        return peer;
    // From the right: each hop appends the address it received from.
    size_t end = forwarded_for.size();
    while (true) {
        // A field that begins with a comma ends in an empty hop, never in the same comma again.
        const size_t comma = end == 0 ? std::string::npos : forwarded_for.rfind(',', end - 1);
        const size_t begin = comma == std::string::npos ? 0 : comma + 1;
        const std::string hop = normal_address(trim(forwarded_for.substr(begin, end - begin)));
        // One empty or malformed hop discards the field, even when the hops to its right were
        // good.
        if (hop.empty())
            return peer;
        if (!trusted(hop) || comma == std::string::npos)
            return hop;
        end = comma;
    }
}

}  // namespace utoserver
