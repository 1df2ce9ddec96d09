#pragma once
// The proxies in front of the server (`serve --trusted-proxy`): only from them
// is X-Forwarded-For believed, and of it only what they added.
#include <string>
#include <vector>

namespace utoserver {

class TrustedProxies {
public:
    // "ADDR" or "ADDR/BITS", IPv4 or IPv6; false when malformed.
    bool add(const std::string& text);
    bool empty() const { return m_networks.empty(); }
    bool trusted(const std::string& address) const;
    // The client's address: the peer's own, or, from a trusted peer, the
    // last address of X-Forwarded-For (the fields joined in order) that is
    // not a trusted proxy; the peer when the field names none or is malformed.
    std::string client(const std::string& peer, const std::string& forwarded_for) const;

private:
    struct Network {
        unsigned char bytes[16];
        int bits;
    };
    std::vector<Network> m_networks;
};

// An address in its plain numeric form (an IPv4 address mapped into IPv6
// written as IPv4); empty when `text` is no address.
std::string normal_address(const std::string& text);

}  // namespace utoserver
