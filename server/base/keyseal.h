#pragma once
// Content keys as the database keeps them: sealed with AES-256-GCM under the
// server's key, which lives in a file outside the database (`serve
// --key-file`), so that a copy of the database alone opens no protected file.
// Each sealed key names the server key it is sealed under and is bound to its
// row (account and video), so a sealed key moved to another row opens nothing.
#include <optional>
#include <string>
#include <vector>

namespace utoserver {

class KeySeal {
public:
    // Reads the current key (64 hex digits, one line) from a file only its
    // owner may read; false with `error`.
    bool load(const std::string& path, std::string& error);
    // A key keys were sealed under before a rotation: opened, never sealed with.
    bool load_old(const std::string& path, std::string& error);
    // Writes a new random key to `path`, which must not exist, readable by its owner only.
    static bool make_file(const std::string& path, std::string& error);

    // "v1:<key id>:<nonce, sealed key and tag in hex>".
    std::string seal(const std::string& content_key, const std::string& row) const;
    // The content key of a stored text: sealed under the current or an old
    // key, or a key stored in clear before sealing began. Empty when it opens
    // under no key given (or was changed).
    std::optional<std::string> open(const std::string& stored, const std::string& row) const;
    // True when `stored` is sealed under the current key.
    bool current(const std::string& stored) const;
    // The text a stored key of the current key begins with.
    std::string prefix() const { return "v1:" + m_current.id + ":"; }

private:
    struct Key {
        std::string id;  // the first bytes of its SHA-256, in hex
        std::string bytes;
    };
    static bool read_key(const std::string& path, Key& key, std::string& error);
    Key m_current;
    std::vector<Key> m_old;
};

}  // namespace utoserver
