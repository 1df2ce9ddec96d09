#pragma once
// Plain file access for the library: one small set of calls, so that the
// rest of the code never touches the platform directly. Paths are UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

namespace uto::vault {

class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open_read(const std::string& path);
    // Creates a new, hidden file with a random name in the folder of `target`,
    // so that a later rename onto `target` stays on one file system.
    bool create_beside(const std::string& target);
    // False when the system reports a late write error.
    bool close();

    bool is_open() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    // Why the last call failed, in plain words.
    const std::string& error() const { return m_error; }

    bool size(uint64_t& bytes);
    // Reads up to `len` bytes at `offset`; `got` < `len` only at end of file.
    bool read_at(uint64_t offset, void* buf, size_t len, size_t& got);
    bool write_all(const void* buf, size_t len);
    // Sets aside room for `bytes` on disk, so that a full disk shows at once.
    bool reserve(uint64_t bytes);

private:
    bool fail(const std::string& what);

    int m_fd = -1;
    std::string m_path;
    std::string m_shown;  // the name used in messages
    std::string m_error;
};

// Replaces `to` by `from` in one step; `error` says why it failed.
bool rename_over(const std::string& from, const std::string& to, std::string& error);
void remove_file(const std::string& path);
// True when both names lead to the same existing file.
bool same_file(const std::string& a, const std::string& b);

}  // namespace uto::vault
