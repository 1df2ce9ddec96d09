// The chaining state must be read and set, which only the low-level digest
// interface allows; OpenSSL 3 marks it as old but keeps it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "share/digeststate.h"

#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>

namespace share {

namespace {

// MD5 and SHA-256 both work in 64-byte blocks, which lets one update routine serve the two.
constexpr size_t kBlock = 64;

const char kDigits[] = "0123456789abcdef";

// Upper-case digits give -1 too, so only the form that text() writes is read back.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool parse_hex(const std::string& text, std::string& bytes) {
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

bool parse_count(const std::string& text, uint64_t& value) {
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so stoull cannot throw for
    // range.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return true;
}

// The contexts hold the bit count in two words; the chaining words are set
// from the state and whole blocks only ever pass through them.
void load(MD5_CTX& ctx, const uint32_t* h, uint64_t bytes) {
    // Init also clears the context's own partial-block buffer; the words and the count are then
    // overwritten.
    MD5_Init(&ctx);
    ctx.A = h[0];
    ctx.B = h[1];
    ctx.C = h[2];
    ctx.D = h[3];
    // The count is in bits, bytes * 8, split into 32-bit halves. For 2^29 bytes that is 2^32 bits:
    // Nl is 0 and Nh is 1. The final padding includes this length, so a wrong count would give a
    // wrong digest even with the right chaining words.
    ctx.Nl = static_cast<MD5_LONG>((bytes << 3) & 0xffffffffu);
    ctx.Nh = static_cast<MD5_LONG>(bytes >> 29);
}

void store(const MD5_CTX& ctx, uint32_t* h) {
    h[0] = ctx.A;
    h[1] = ctx.B;
    h[2] = ctx.C;
    h[3] = ctx.D;
}

void load(SHA256_CTX& ctx, const uint32_t* h, uint64_t bytes) {
    SHA256_Init(&ctx);
    for (int i = 0; i < 8; ++i) ctx.h[i] = h[i];
    ctx.Nl = static_cast<SHA_LONG>((bytes << 3) & 0xffffffffu);
    ctx.Nh = static_cast<SHA_LONG>(bytes >> 29);
}

void store(const SHA256_CTX& ctx, uint32_t* h) {
    for (int i = 0; i < 8; ++i) h[i] = ctx.h[i];
}

std::string hex_of(const unsigned char* data, size_t size) {
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 15];
    }
    return hex;
}

}  // namespace

// Takes the standard starting words from the library; MD5 fills four of the eight in m_h and the
// rest stay zero.
DigestState::DigestState(Kind kind) : m_kind(kind) {
    if (kind == kMd5) {
        MD5_CTX ctx;
        MD5_Init(&ctx);
        store(ctx, m_h);
    } else {
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        store(ctx, m_h);
    }
}

void DigestState::update(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Pending bytes are completed to a block first, then whole blocks go straight from the input,
    // and the rest waits in m_pending. With 10 pending and 150 given, 54 fill the first block, 64
    // are hashed directly and 32 are left, so m_blocks grows by 128.
    auto blocks = [&](auto& ctx, auto update) {
        load(ctx, m_h, m_blocks);
        if (!m_pending.empty()) {
            const size_t take = std::min(size, kBlock - m_pending.size());
            m_pending.append(reinterpret_cast<const char*>(p), take);
            p += take;
            size -= take;
            // No block was hashed, so m_h is still right without a store().
            if (m_pending.size() < kBlock)
                return;
            update(&ctx, m_pending.data(), kBlock);
            m_blocks += kBlock;
            m_pending.clear();
        }
        const size_t whole = size - size % kBlock;
        if (whole > 0) {
            update(&ctx, p, whole);
            m_blocks += whole;
        }
        // The context never sees a partial block, so the chaining words that store() copies out
        // are its whole state besides the count.
        m_pending.assign(reinterpret_cast<const char*>(p + whole), size - whole);
        store(ctx, m_h);
    };
    if (m_kind == kMd5) {
        MD5_CTX ctx;
        blocks(ctx, MD5_Update);
    } else {
        SHA256_CTX ctx;
        blocks(ctx, SHA256_Update);
    }
}

std::string DigestState::text() const {
    std::string out = name();
    out += ':';
    for (size_t i = 0; i < words(); ++i) {
        for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(m_h[i] >> shift) & 15];
    }
    out += ':' + std::to_string(m_blocks) + ':';
    out += hex_of(reinterpret_cast<const unsigned char*>(m_pending.data()), m_pending.size());
    return out;
}

bool DigestState::resume(const std::string& text) {
    const std::string head = std::string(name()) + ':';
    if (text.size() > 256 || text.compare(0, head.size(), head) != 0)
        return false;
    const size_t words_at = head.size();
    // For sha256 the words start at 7 and the count at 7 + 64 + 1 = 72; for md5 at 4 and 4 + 32 +
    // 1 = 37.
    const size_t count_at = words_at + words() * 8 + 1;
    if (text.size() < count_at || text[count_at - 1] != ':')
        return false;
    const size_t pending_at = text.find(':', count_at);
    if (pending_at == std::string::npos)
        return false;
    std::string words_bytes, pending;
    uint64_t blocks = 0;
    // Everything is parsed into locals first, so a refusal leaves the members as they were.
    // Pending must stay below a block, since update() subtracts its size from kBlock to find the
    // room left.
    if (!parse_hex(text.substr(words_at, words() * 8), words_bytes) ||
        !parse_count(text.substr(count_at, pending_at - count_at), blocks) || blocks % kBlock != 0 ||
        !parse_hex(text.substr(pending_at + 1), pending) || pending.size() >= kBlock)
        return false;
    for (size_t i = 0; i < words(); ++i) {
        uint32_t word = 0;
        // Highest byte first, matching the digit order of text(). The cast to unsigned char keeps
        // a byte of 0x80 or more from being sign-extended over the bits already gathered.
        for (int b = 0; b < 4; ++b) word = word << 8 | static_cast<unsigned char>(words_bytes[4 * i + b]);
        m_h[i] = word;
    }
    m_blocks = blocks;
    m_pending = pending;
    return true;
}

std::string DigestState::hex() const {
    // Works on a context rebuilt from the members, so padding and finishing touch nothing that a
    // later update() needs. This is the one place where pending bytes enter a context.
    auto finish = [this](auto& ctx, auto update, auto final, unsigned char* out, size_t size) {
        load(ctx, m_h, m_blocks);
        update(&ctx, m_pending.data(), m_pending.size());
        final(out, &ctx);
        return hex_of(out, size);
    };
    // Sized for SHA-256's 32 bytes, which also holds MD5's 16.
    unsigned char out[SHA256_DIGEST_LENGTH];
    if (m_kind == kMd5) {
        MD5_CTX ctx;
        return finish(ctx, MD5_Update, MD5_Final, out, MD5_DIGEST_LENGTH);
    }
    SHA256_CTX ctx;
    return finish(ctx, SHA256_Update, SHA256_Final, out, SHA256_DIGEST_LENGTH);
}

}  // namespace share
