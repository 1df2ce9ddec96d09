/*
 * Turns the digest a client declares between its Base64 metadata form and lower-case hex, and
 * computes SHA-256 over the bytes themselves for comparison in that same hex. StreamDigest wraps
 * an OpenSSL context that lives only in this process. CarriedDigest instead rests on
 * share::DigestState and trims that class's text to a shorter form, which it can take up again
 * only at a block boundary.
 */
#include "uploaddigest.h"
#include "auth.h"
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace utoserver {

namespace {

constexpr size_t kMaxMetadata = 4096;

// Base64 of exactly 32 bytes: 43 characters and one "=".
bool decode_digest(const std::string& text, std::string& hex) {
    if (text.size() != 44 || text[43] != '=' ||
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 0) != 43)
        return false;
    // EVP_DecodeBlock counts the padding as data: 44 characters give 44 / 4 * 3 = 33 bytes, the
    // last a zero that stands for the "=". Hence the spare byte here, and only 32 go into the hex.
    unsigned char raw[33];
    if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(text.data()), 44) != 33)
        return false;
    hex = auth::to_hex(raw, 32);
    return true;
}

}  // namespace

bool parse_upload_metadata(const std::string& metadata, std::string& hex, bool& follows) {
    hex.clear();
    follows = false;
    if (metadata.size() > kMaxMetadata)
        return false;
    // "key value" pairs apart by commas, with blanks around them.
    size_t start = 0;
    while (start <= metadata.size()) {
        size_t end = metadata.find(',', start);
        if (end == std::string::npos)
            end = metadata.size();
        std::string pair = metadata.substr(start, end - start);
        const size_t first = pair.find_first_not_of(' ');
        pair.erase(0, first == std::string::npos ? pair.size() : first);
        const size_t space = pair.find(' ');
        // With no blank in the entry substr takes all of it, so a bare "sha256" also lands here
        // and is refused for lack of a value.
        if (pair.substr(0, space) == "sha256") {
            if (!hex.empty() || space == std::string::npos || !decode_digest(pair.substr(space + 1), hex))
                return false;
        } else if (pair.substr(0, pair.find_last_not_of(' ') + 1) == "sha256-follows") {
            follows = true;
        }
        start = end + 1;
    }
    return true;
}

std::string upload_digest_metadata(const std::string& hex) {
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return {};
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    unsigned char raw[32];
    for (size_t i = 0; i < 32; ++i)
        raw[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    unsigned char text[45];
    EVP_EncodeBlock(text, raw, 32);
    return "sha256 " + std::string(reinterpret_cast<const char*>(text), 44);
}

StreamDigest::StreamDigest() : m_ctx(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
}

StreamDigest::~StreamDigest() {
    EVP_MD_CTX_free(m_ctx);
}

void StreamDigest::add(const char* data, size_t size) {
    EVP_DigestUpdate(m_ctx, data, size);
}

bool StreamDigest::add_file(const std::string& path, int64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as empty, so it satisfies a length of 0 and no other.
    if (fd < 0)
        return length == 0;
    std::vector<char> buffer(1 << 20);
    int64_t at = 0;
    while (at < length) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(length - at, buffer.size()));
        const ssize_t got = ::pread(fd, buffer.data(), want, at);
        if (got <= 0)
            break;
        add(buffer.data(), static_cast<size_t>(got));
        at += got;
    }
    ::close(fd);
    return at == length;
}

// Finishing a context ends it, so a copy is finished and m_ctx can still take bytes. The result is
// empty when OpenSSL fails.
std::string StreamDigest::hex_so_far() const {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, m_ctx) == 1 && EVP_DigestFinal_ex(copy, out, &size) == 1;
    EVP_MD_CTX_free(copy);
    return ok ? auth::to_hex(out, size) : std::string();
}

// Finishes m_ctx itself: call it once, after the last add().
std::string StreamDigest::hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_ctx, out, &size);
    return auth::to_hex(out, size);
}

namespace {

const char kStateHead[] = "sha256:";

}  // namespace

std::string CarriedDigest::state() const {
    // The digest's own text without its name and with no bytes pending.
    const std::string text = m_digest.text();
    if (text.back() != ':')
        return {};
    // sizeof counts the closing NUL, so 7 characters go from the front and 8 in all, the eighth
    // being the last colon. With no bytes added, 74 characters become 66: 64 hex digits, ":" and
    // "0".
    return text.substr(sizeof kStateHead - 1, text.size() - sizeof kStateHead);
}

bool CarriedDigest::resume(const std::string& state) {
    const size_t colon = state.find(':');
    // 64 hex digits, a colon and 1 to 19 decimal digits, so 66 to 84 characters. Barring a further
    // colon keeps pending bytes from being slipped in; the count's being a multiple of 64 is
    // checked by m_digest.resume().
    if (colon != 64 || state.find_first_not_of("0123456789abcdef") != 64 || state.size() < 66 ||
        state.size() > 65 + 19 || state.find_first_not_of("0123456789", 65) != std::string::npos)
        return false;
    return m_digest.resume(kStateHead + state + ":");
}

std::string CarriedDigest::hex(const char* tail, size_t size) const {
    share::DigestState whole = m_digest;
    if (size > 0)
        whole.update(tail, size);
    return whole.hex();
}

}  // namespace utoserver
