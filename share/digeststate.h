#pragma once
// MD5 and SHA-256 over bytes given in order, whose state can be written down
// as text and taken up again later, by another process: an encryption cut off
// goes on with the digests of the bytes it kept without reading them again,
// and an upload that goes on compares what it has with what the server holds.
//
// The text is "<name>:<chaining words, 8 hex digits each>:<bytes in whole
// 64-byte blocks>:<hex of the bytes after them>", for example
// "sha256:6a09e667…:128:6162". It says nothing about the bytes beyond the
// digest of them, so it is no secret where they are none.
#include <cstddef>
#include <cstdint>
#include <string>

namespace share {

class DigestState {
public:
    enum Kind { kMd5, kSha256 };
    explicit DigestState(Kind kind);

    Kind kind() const { return m_kind; }
    void update(const void* data, size_t size);
    // Every byte given so far.
    uint64_t bytes() const { return m_blocks + m_pending.size(); }
    std::string text() const;
    // Takes up a state written by text() for the same kind; false (and the
    // state unchanged) when it is malformed.
    bool resume(const std::string& text);
    // Lower-case hex of the digest of the bytes so far; the state goes on.
    std::string hex() const;

private:
    size_t words() const { return m_kind == kMd5 ? 4 : 8; }
    const char* name() const { return m_kind == kMd5 ? "md5" : "sha256"; }

    Kind m_kind;
    uint32_t m_h[8] = {};
    uint64_t m_blocks = 0;  // bytes in whole blocks, all in m_h
    std::string m_pending;  // fewer than 64
};

}  // namespace share
