/*
 * Encrypts content keys with AES-256-GCM under a key read from a file, and decrypts them again.
 * load sets the current key, the one seal uses; load_old adds keys that serve only to open earlier
 * texts. A sealed text names its key by id, which is how open chooses among them. The `row` text
 * is authenticated along with the content, so open needs the same `row` that seal was given.
 */
#include "keyseal.h"
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include "auth.h"

namespace utoserver {

namespace {

constexpr size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
const char* const kVersion = "v1:";

// Takes lower-case digits only. Odd length or any other character gives an empty result, which the
// callers catch by checking the length.
std::string from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0)
        return {};
    std::string out(hex.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        int value = 0;
        for (int half = 0; half < 2; ++half) {
            const char c = hex[2 * i + half];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                return {};
            value = value * 16 + digit;
        }
        out[i] = static_cast<char>(value);
    }
    return out;
}

using Cipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

bool KeySeal::read_key(const std::string& path, Key& key, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // fstat looks at the file already open, so the mode checked below belongs to the very file
    // that is read, even if the path is replaced meanwhile.
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        error = "cannot read the key file " + path + " (make one with: utoserver make-key --key-file FILE)";
        return false;
    }
    // 077 covers every permission bit of group and others: mode 0600 passes, 0640 is refused.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        error = "the key file " + path + " may be read by others: chmod 600 it";
        return false;
    }
    // Room for more than 64 digits and a line end, so an overlong file shows as such instead of
    // being cut to a valid key: 66 digits decode to 33 bytes and are refused.
    char text[129] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::string hex(text, got > 0 ? static_cast<size_t>(got) : 0);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    key.bytes = from_hex(hex);
    if (key.bytes.size() != kKeyBytes) {
        error = "the key file " + path + " holds no key of 64 hex digits";
        return false;
    }
    // The id is the first 8 hex digits of the SHA-256 of the raw key bytes, so the same key gets
    // the same id from whichever file it is loaded.
    key.id = auth::sha256_hex(key.bytes).substr(0, 8);
    return true;
}

bool KeySeal::load(const std::string& path, std::string& error) {
    return read_key(path, m_current, error);
}

bool KeySeal::load_old(const std::string& path, std::string& error) {
    Key key;
    if (!read_key(path, key, error))
        return false;
    // Added only once read in full, so a failed load leaves the list as it was.
    m_old.push_back(key);
    return true;
}

bool KeySeal::make_file(const std::string& path, std::string& error) {
    const std::string key = auth::random_hex(kKeyBytes);
    if (key.empty()) {
        error = "no random bytes for a key";
        return false;
    }
    // O_EXCL makes the call fail when the path exists; replacing a key would leave the texts
    // sealed under it unreadable. Mode 0600 is what read_key demands.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error =
            "cannot make " + path + ": " + std::strerror(errno) + " (an existing key file is never replaced)";
        return false;
    }
    const std::string line = key + "\n";
    // A short write counts as a failure. The partial file is then removed, or O_EXCL would block
    // the next attempt.
    const bool written =
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        error = "cannot write " + path;
    }
    return written;
}

std::string KeySeal::seal(const std::string& content_key, const std::string& row) const {
    unsigned char nonce[kNonceBytes];
    // GCM must not use a nonce twice under one key, so each call draws a new one. With no 32-byte
    // key loaded the result is empty, which callers must not store as a sealed value.
    if (m_current.bytes.size() != kKeyBytes || RAND_bytes(nonce, sizeof nonce) != 1)
        return {};
    Cipher ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(content_key.size(), '\0');
    unsigned char tag[kTagBytes];
    int n = 0, last = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(m_current.bytes.data());
    // The update with a null output feeds `row` as additional data, authenticated but not
    // encrypted; GCM needs it before the content. The tag exists only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(row.data()),
                          static_cast<int>(row.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &n,
                          reinterpret_cast<const unsigned char*>(content_key.data()),
                          static_cast<int>(content_key.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + n, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1)
        return {};
    // Nonce, ciphertext, tag: open cuts the bytes by this layout. A 32-byte content key makes 12 +
    // 32 + 16 = 60 bytes, so 120 hex digits after the prefix.
    const std::string whole = std::string(reinterpret_cast<char*>(nonce), kNonceBytes) + out +
                              std::string(reinterpret_cast<char*>(tag), kTagBytes);
    return prefix() + auth::to_hex(reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
}

std::optional<std::string> KeySeal::open(const std::string& stored, const std::string& row) const {
    if (stored.compare(0, 3, kVersion) != 0)
        return stored;  // kept in clear before sealing began; sealed at the next start
    // The search starts past the version's own colon: in "v1:0a1b2c3d:..." it finds position 11,
    // and the id is the 8 characters from 3.
    const size_t colon = stored.find(':', 3);
    if (colon == std::string::npos)
        return std::nullopt;
    const std::string id = stored.substr(3, colon - 3);
    const Key* key = m_current.id == id ? &m_current : nullptr;
    for (const Key& old : m_old)
        if (!key && old.id == id)
            key = &old;
    const std::string sealed = from_hex(stored.substr(colon + 1));
    // Malformed hex arrives here as an empty string and is refused too. The size check also keeps
    // the subtraction below from wrapping around.
    if (!key || sealed.size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    const size_t length = sealed.size() - kNonceBytes - kTagBytes;
    std::string out(length, '\0');
    Cipher ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, last = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    // The tag has to be set before the final step, which checks it. Until that succeeds `out`
    // holds unverified bytes, so a wrong `row`, a wrong key or a changed text yields nothing at
    // all.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key->bytes.data()), bytes) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(row.data()),
                          static_cast<int>(row.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &n, bytes + kNonceBytes,
                          static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                            const_cast<unsigned char*>(bytes + kNonceBytes + length)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + n, &last) != 1)
        return std::nullopt;
    return out;
}

// Looks only at the prefix that seal writes now and decrypts nothing; a text kept in clear gives
// false.
bool KeySeal::current(const std::string& stored) const {
    return stored.compare(0, prefix().size(), prefix()) == 0;
}

}  // namespace utoserver
