#pragma once
// Where the bytes of a protected file come from: a local file or, for a
// player, another place that can be read at any offset. Readers never care.
#include "vaultfile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace uto::vault {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Size of the whole protected file.
    virtual bool size(uint64_t& bytes, std::string& error) = 0;
    // Reads up to `len` bytes at `offset`; `got` < `len` only at the end.
    // Safe to call from several threads at once.
    virtual bool read_at(uint64_t offset, unsigned char* buf, size_t len, size_t& got,
                         std::string& error) = 0;
};

class FileSource : public ByteSource {
public:
    bool open(const std::string& path, std::string& error);
    bool size(uint64_t& bytes, std::string& error) override;
    bool read_at(uint64_t offset, unsigned char* buf, size_t len, size_t& got, std::string& error) override;
    // For whole-file work that reads the file on its own.
    File& file() { return m_file; }

private:
    File m_file;
};

}  // namespace uto::vault
