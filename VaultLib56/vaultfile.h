#pragma once
// Plain file access for the library: one small set of calls, so that the
// rest of the code never touches the platform directly. Paths are UTF-8.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace share {
class FlushBehind;
}

namespace uto::vault {

class File {
public:
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open_read(const std::string& path);
    // Creates a new, hidden temporary file in the folder of `target`, so that
    // `commit` stays on one file system, after removing the temporary files of
    // `target` that no running writer holds (those of a killed run). The file is
    // written once from start to end.
    bool create_beside(const std::string& target);
    // Takes up the temporary file of `target` that an earlier run left, named by
    // its `tag` (see tag()), to write on in it: false when it is not there, not a
    // regular file of this user, or held by a running writer. Then removes the
    // other left-over temporary files of `target`, as create_beside does.
    bool open_partial(const std::string& target, const std::string& tag);
    // The random part of the temporary file's name, which names it to a later run.
    const std::string& tag() const { return m_tag; }
    // Cuts an unfinished temporary file after its first `bytes` and writes on
    // from there.
    bool cut(uint64_t bytes);
    // Makes every byte written so far durable.
    bool sync();
    // Closes an unfinished temporary file and leaves it where it is, for a later
    // run to go on with (open_partial).
    void keep();
    // Removes the temporary files of `target` that no running writer holds.
    static void remove_unfinished(const std::string& target);
    // Where the temporary file of `target` with `tag` lies.
    static std::string partial_path(const std::string& target, const std::string& tag);
    // Puts the complete temporary file in place of `target`: its bytes reach the
    // disk before the rename, and the folder's new entry before this returns.
    bool commit();
    // Closes and removes an unfinished temporary file; also done on destruction.
    void discard();
    // False when the system reports a late write error.
    bool close();

    bool is_open() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    // Why the last call failed, in plain words.
    const std::string& error() const { return m_error; }

    bool size(uint64_t& bytes);
    // Reads up to `len` bytes at `offset`; `got` < `len` only at end of file.
    bool read_at(uint64_t offset, void* buf, size_t len, size_t& got);
    // The same for several threads reading at once: a failure is told in
    // `error` and leaves the object unchanged.
    bool read_at(uint64_t offset, void* buf, size_t len, size_t& got, std::string& error) const;
    // Written bytes go to the disk while the writing goes on, and do not stay
    // in the page cache: a large output neither fills memory nor waits for its
    // whole flush at the end. Where the file system allows, they bypass the
    // page cache altogether (no copy into it, no write-back work for the
    // system); the last partial block then waits in memory for `commit`.
    bool write_all(const void* buf, size_t len);
    // The same, where the `room` bytes before `buf` may be overwritten: bytes
    // that wait for a whole block go there instead of the block being copied.
    bool write_all(unsigned char* buf, size_t len, size_t room);
    // Keeps the bytes on disk in the page cache as well, for a reader that
    // comes right after: they stay there only as long as the memory is not
    // wanted for anything else. Before the first write.
    void keep_cached(bool keep) { m_keep_cached = keep; }
    // Makes the written bytes durable in steps while the writing goes on, so
    // that `commit` finds little left to flush: for a writer whose own work
    // outlasts the disk's. A writer that waits on the disk anyway is faster
    // with one flush at the end, since writes wait while a flush runs. Before
    // the first write.
    void flush_while_writing(bool flush) { m_flush_while_writing = flush; }
    // With flush_while_writing: hears, on the flushing thread, how many of the
    // file's first bytes are on the disk for good after each step.
    void on_durable(std::function<void(uint64_t bytes)> durable) { m_durable = std::move(durable); }
    // Sets aside room for `bytes` on disk, so that a full disk shows at once.
    bool reserve(uint64_t bytes);

private:
    bool fail(const std::string& what);
    // Holds the temporary file just opened as ours (the mark of a running
    // writer); false when another holds it or it is no longer under its name.
    bool hold();
    bool write_behind();
    bool write_through(const unsigned char* p, size_t len);
    // The first `total` bytes are with the disk: the flush on the way may take them.
    void with_the_disk(uint64_t total);
    bool write_direct(const unsigned char* p, size_t len);
    void write_start();
    void start_direct();
    bool stop_direct();
    bool flush_staged();
    void free_staging();

    int m_fd = -1;
    std::string m_path;
    std::string m_shown;   // the name used in messages
    std::string m_target;  // what a temporary file becomes
    std::string m_tag;
    std::string m_error;
    uint64_t m_written = 0;
    uint64_t m_queued = 0;  // bytes handed to the disk so far
    bool m_write_behind = true;
    bool m_keep_cached = false;
    bool m_flush_while_writing = false;
    bool m_started = false;              // the first write chose how to write
    size_t m_direct_align = 0;           // non-zero while writing past the page cache
    unsigned char* m_staging = nullptr;  // aligned; collects bytes into whole blocks
    size_t m_staged = 0;
    std::unique_ptr<share::FlushBehind> m_flush_behind;  // with flush_while_writing, from the first write on
    std::function<void(uint64_t)> m_durable;
};

// True when both names lead to the same existing file.
bool same_file(const std::string& a, const std::string& b);

}  // namespace uto::vault
