// The protected file as its reader takes it: header, key check, length and
// segments. The first byte chooses how the rest is used:
// - even: the rest is the file, with its header's key check and digest set
//   right where the header can be read, so that the checks past them are reached;
// - odd: the rest says how to make a sound file (segment size, generation,
//   metadata, the original bytes) and which bytes of it to change; the reader
//   must then hand out only the original's own bytes, and notice every change.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <openssl/sha.h>
#include "fuzzcheck.h"
#include "vaultcipher.h"
#include "vaultformat.h"
#include "vaultopen.h"
#include "vaultsegments.h"

using namespace uto::vault;

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
    bool size(uint64_t& bytes, std::string&) override {
        bytes = m_bytes.size();
        return true;
    }
    bool read_at(uint64_t offset, unsigned char* buf, size_t len, size_t& got, std::string&) override {
        got = offset >= m_bytes.size() ? 0 : std::min<uint64_t>(len, m_bytes.size() - offset);
        if (got > 0)
            std::memcpy(buf, m_bytes.data() + offset, got);
        return true;
    }

private:
    const std::vector<unsigned char> m_bytes;
};

// Reads the input from its start, one piece at a time; zeros past its end.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t take(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | (at < size ? data[at++] : 0);
        return value;
    }
    std::vector<unsigned char> rest(size_t most) {
        const size_t n = std::min(most, size - std::min(at, size));
        std::vector<unsigned char> out(data + std::min(at, size), data + std::min(at, size) + n);
        at += n;
        return out;
    }
};

// Opens the file and reads every segment; each one handed out is checked
// against `original` when there is one. Whether all of it could be read.
bool read_all(std::vector<unsigned char> file, const std::vector<unsigned char>* original) {
    SegmentStore store(0, 1);
    std::string error;
    if (!store.open(std::make_unique<MemorySource>(std::move(file)), kKey, error)) {
        FUZZ_CHECK(!error.empty());
        return false;
    }
    const Header& header = store.header();
    bool whole = true;
    for (uint64_t i = 0; i < header.segment_count() && i < 64; ++i) {
        SegmentStore::Plain plain;
        if (!store.segment(i, plain, error)) {
            FUZZ_CHECK(!plain && !error.empty());
            whole = false;
            continue;
        }
        FUZZ_CHECK(plain->size() == header.plain_length(i));
        if (original)
            FUZZ_CHECK(std::equal(plain->begin(), plain->end(), original->begin() + i * header.segment_size));
    }
    SegmentStore::Plain none;
    FUZZ_CHECK(!store.segment(header.segment_count(), none, error));
    return whole;
}

// The even case: whatever the bytes, with the header's checks made to pass.
void read_given(std::vector<unsigned char> file) {
    uint64_t size = 0;
    std::string error;
    if (!header_size_from_prefix(file.data(), file.size(), size, error) || file.size() < size) {
        read_all(std::move(file), nullptr);
        return;
    }
    Header header;
    SHA256(file.data(), size - kDigestSize, file.data() + size - kDigestSize);
    if (decode(file, header, error)) {
        Keys keys;
        FUZZ_CHECK(derive_keys(kKey, header, keys));
        header.key_check = keys.check;
        const std::vector<unsigned char> checked = encode(header);
        FUZZ_CHECK(checked.size() == size);
        std::copy(checked.begin(), checked.end(), file.begin());
        FUZZ_CHECK(decode(file, header, error));
    }
    read_all(std::move(file), nullptr);
}

// The odd case: a sound file made from the input, then changed where it says.
void read_made(Input& in) {
    Header header;
    header.generation = static_cast<uint8_t>(1 + in.take(1) % 2);
    header.segment_size = kMinSegmentSize * (1 + in.take(1) % 3);
    header.salt.fill(0x5a);
    header.prefix.fill(0xa5);
    std::vector<std::pair<uint32_t, unsigned char>> changes(in.take(1) % 4);
    for (auto& change : changes) {
        change.first = in.take(4);
        change.second = static_cast<unsigned char>(in.take(1) | 1);
    }
    const std::vector<unsigned char> metadata = in.rest(in.take(1));
    header.metadata.assign(metadata.begin(), metadata.end());
    const std::vector<unsigned char> original = in.rest(size_t(64) << 10);
    header.plain_size = original.size();

    Keys keys;
    FUZZ_CHECK(derive_keys(kKey, header, keys));
    header.key_check = keys.check;
    std::vector<unsigned char> file = encode(header);
    SegmentCipher cipher(header, keys);
    FUZZ_CHECK(cipher.ready());
    for (uint64_t i = 0; i < header.segment_count(); ++i) {
        const size_t length = header.plain_length(i);
        std::vector<unsigned char> segment(original.begin() + i * header.segment_size,
                                           original.begin() + i * header.segment_size + length);
        segment.resize(length + kTagSize);
        FUZZ_CHECK(cipher.seal(i, segment.data(), length));
        file.insert(file.end(), segment.begin(), segment.end());
    }
    FUZZ_CHECK(file.size() == header.file_size());
    const std::vector<unsigned char> sound = file;
    for (const auto& [at, flip] : changes) file[at % file.size()] ^= flip;
    // Every change is noticed; the bytes handed out are the original's.
    const bool changed = file != sound;
    FUZZ_CHECK(read_all(std::move(file), &original) == !changed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1)
        return 0;
    Input in{bytes + 1, size - 1};
    if (bytes[0] % 2 == 0)
        read_given(in.rest(size));
    else
        read_made(in);
    return 0;
}
