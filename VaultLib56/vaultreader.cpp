#include "vaultreader.h"

#include "vaultcipher.h"
#include "vaultopen.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace uto {

using namespace vault;

bool read_vault_header(const std::string& path, VaultHeader& info, std::string& error) {
    File file;
    Header header;
    if (!file.open_read(path)) {
        error = file.error();
        return false;
    }
    if (!load_header(file, header, error))
        return false;
    info = describe(header);
    return true;
}

struct VaultReader::Private {
    File file;
    Header header;
    VaultHeader info;
    Ciphers ciphers;  // one; empty while no file is open
    std::vector<unsigned char> segment;
    uint64_t cached = std::numeric_limits<uint64_t>::max();
    std::string error;

    bool load(uint64_t index);
    bool fail(const std::string& why) {
        error = why;
        return false;
    }
};

bool VaultReader::Private::load(uint64_t index) {
    if (index == cached)
        return true;
    cached = std::numeric_limits<uint64_t>::max();
    const size_t len = header.plain_length(index) + kTagSize;
    segment.resize(len);
    size_t got = 0;
    if (!file.read_at(header.segment_offset(index), segment.data(), len, got))
        return fail(file.error());
    if (got != len)
        return fail("the protected file is truncated");
    if (!ciphers[0]->open(index, segment.data(), len))
        return fail(segment_error(index, header.segment_count()));
    segment.resize(len - kTagSize);
    cached = index;
    return true;
}

VaultReader::VaultReader() : d(std::make_unique<Private>()) {}

VaultReader::~VaultReader() = default;

bool VaultReader::open(const std::string& path, const std::string& key) {
    d = std::make_unique<Private>();
    Keys keys;
    if (!d->file.open_read(path))
        return d->fail(d->file.error());
    if (!load_header(d->file, d->header, d->error) || !check_file(d->file, d->header, key, keys, d->error))
        return false;
    if (!make_run_ciphers(d->header, keys, 1, d->ciphers, d->error))
        return false;
    d->info = describe(d->header);
    // The last segment proves the header authentic and the end in place.
    if (!d->load(d->header.segment_count() - 1)) {
        d->ciphers.clear();
        return false;
    }
    return true;
}

const VaultHeader& VaultReader::header() const {
    return d->info;
}

bool VaultReader::read(uint64_t offset, size_t length, std::string& out) {
    out.clear();
    if (d->ciphers.empty())
        return d->fail("no protected file is open");
    if (offset > d->header.plain_size)
        return d->fail("read beyond the end of the file");
    const uint64_t end = offset + std::min<uint64_t>(length, d->header.plain_size - offset);
    const uint64_t segment_size = d->header.segment_size;
    out.reserve(end - offset);
    for (uint64_t pos = offset; pos < end;) {
        const uint64_t index = pos / segment_size;
        if (!d->load(index)) {
            out.clear();
            return false;
        }
        const uint64_t from = pos - index * segment_size;
        const uint64_t take = std::min<uint64_t>(end - pos, d->segment.size() - from);
        out.append(reinterpret_cast<const char*>(d->segment.data() + from), take);
        pos += take;
    }
    return true;
}

std::string VaultReader::error() const {
    return d->error;
}

}  // namespace uto
