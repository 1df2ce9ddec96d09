#pragma once
// A content key wrapped for one device: ECDH on P-256 between a key pair made
// for this licence alone and the device's public key, HKDF-SHA-256 over the
// shared secret, AES-256-GCM over the key (docs/protocol.md, "The wrapped
// key", gives every byte and a test vector). Only the holder of the device's
// private key can open it.
#include <optional>
#include <string>

namespace utoserver::licencewrap {

struct Wrapped {
    std::string ephemeral_key;  // the licence's public key, an uncompressed P-256 point (65 bytes)
    std::string nonce;          // 12 bytes
    std::string sealed;         // the key encrypted, then the 16-byte tag
};

// Fixed instead of random, for the test vector only.
struct Fixed {
    std::string ephemeral_private;  // 32 bytes, big-endian
    std::string nonce;              // 12 bytes
};

// The device's public key (an uncompressed P-256 point, 65 bytes) when it is
// one: on the curve, not the point at infinity; nothing otherwise.
bool valid_device_key(const std::string& device_key);
// The form alone: 65 bytes, the first of them 4.
bool device_key_form(const std::string& device_key);
// `secret` sealed for `device_key` with `bound` as associated data; nothing
// when the device key is not one or no random bytes came.
std::optional<Wrapped> wrap(const std::string& device_key, const std::string& secret,
                            const std::string& bound, const Fixed* fixed = nullptr);

}  // namespace utoserver::licencewrap
