/*
 * Backs ByteSource with a local File: open() and size() copy that file's error text on failure,
 * while read_at() passes the caller's `error` straight down.
 */
#include "vaultsource.h"

namespace uto::vault {

bool FileSource::open(const std::string& path, std::string& error) {
    if (m_file.open_read(path))
        return true;
    error = m_file.error();
    return false;
}

bool FileSource::size(uint64_t& bytes, std::string& error) {
    if (m_file.size(bytes))
        return true;
    error = m_file.error();
    return false;
}

bool FileSource::read_at(uint64_t offset, unsigned char* buf, size_t len, size_t& got, std::string& error) {
    return m_file.read_at(offset, buf, len, got, error);
}

}  // namespace uto::vault
