/*
 * Serves byte ranges of the original out of whole decrypted segments. VaultReader::read splits a
 * range at the segment borders and asks a SegmentStore for each piece, which keeps one segment and
 * uses one cipher. An open has to succeed before reads do; read_vault_header stands apart and
 * needs no key.
 */
#include "vaultreader.h"

#include "vaultopen.h"
#include "vaultsegments.h"

#include <algorithm>

namespace uto {

using namespace vault;

bool read_vault_header(const std::string& path, VaultHeader& info, std::string& error) {
    FileSource file;
    Header header;
    if (!file.open(path, error) || !load_header(file, header, error))
        return false;
    info = describe(header);
    return true;
}

struct VaultReader::Private {
    // One segment kept: enough for a reader that moves on through the file.
    SegmentStore store{0, 1};
    VaultHeader info;
    std::string error;

    bool fail(const std::string& why) {
        error = why;
        return false;
    }
};

VaultReader::VaultReader() : d(std::make_unique<Private>()) {}

VaultReader::~VaultReader() = default;

bool VaultReader::open(const std::string& path, const std::string& key) {
    // A fresh Private drops the previous file, its kept segment and its error, so a failed open
    // leaves header() at its defaults.
    d = std::make_unique<Private>();
    auto file = std::make_unique<FileSource>();
    if (!file->open(path, d->error) || !d->store.open(std::move(file), key, d->error))
        return false;
    d->info = describe(d->store.header());
    return true;
}

// The reference points into the current Private and does not outlive the next open.
const VaultHeader& VaultReader::header() const {
    return d->info;
}

bool VaultReader::read(uint64_t offset, size_t length, std::string& out) {
    out.clear();
    if (!d->store.is_open())
        return d->fail("no protected file is open");
    const Header& header = d->store.header();
    if (offset > header.plain_size)
        return d->fail("read beyond the end of the file");
    // Clamps without adding `offset` and `length`, which could overflow: with 1000 original bytes,
    // offset 900 and length 500 give end 1000. An offset of exactly 1000 is allowed and reads
    // nothing.
    const uint64_t end = offset + std::min<uint64_t>(length, header.plain_size - offset);
    const uint64_t segment_size = header.segment_size;
    out.reserve(end - offset);
    SegmentStore::Plain plain;
    // With 100-byte segments, offset 250 and length 100 take 50 bytes from position 50 of segment
    // 2, then 50 from the start of segment 3. A failure on the way clears `out`, so no partial
    // range is returned.
    for (uint64_t pos = offset; pos < end;) {
        const uint64_t index = pos / segment_size;
        if (!d->store.segment(index, plain, d->error)) {
            out.clear();
            return false;
        }
        const uint64_t from = pos - index * segment_size;
        const uint64_t take = std::min<uint64_t>(end - pos, plain->size() - from);
        out.append(reinterpret_cast<const char*>(plain->data() + from), take);
        pos += take;
    }
    return true;
}

std::string VaultReader::error() const {
    return d->error;
}

}  // namespace uto
