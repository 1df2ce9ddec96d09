#include "vaultfile.h"

#include "vaulttemp.h"
#include "vaultdigest.h"
#include "share/flushbehind.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

namespace uto::vault {

namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Write-behind: each step is handed to the disk once written, and a few
// steps later waited for and dropped from the page cache.
constexpr uint64_t kWriteBehindStep = 8u << 20;
constexpr uint64_t kStepsInFlight = 4;
// Past the page cache, bytes go out in whole blocks of this size (a multiple of
// any device's block), collected until this much is there.
constexpr size_t kDirectAlign = 4096;
constexpr size_t kStagingSize = 4u << 20;

std::string random_tag() {
    unsigned char bytes[kTempRandomSize / 2];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    return hex_of(bytes, sizeof bytes);
}

size_t name_max_in(const std::string& folder) {
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? std::min(kNameMax, static_cast<size_t>(max)) : kNameMax;
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A temporary file that no writer holds locked belongs to a run that ended
// without cleaning up. Only regular files of this user, named for `target`,
// are looked at.
void remove_stale_temps(const std::string& folder, const std::string& target, size_t name_max) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::string prefix = temp_prefix(target, name_max);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || !is_temp_name(name, target, name_max))
            continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            same_inode(held, named))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// Makes a rename in `folder` durable.
bool sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES;  // a folder that may not be read cannot be flushed; nothing else can be done
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot flush folders
    const int code = errno;
    ::close(fd);
    errno = code;
    return ok;
}

}  // namespace

File::File() = default;

File::~File() {
    discard();
}

bool File::fail(const std::string& what) {
    const int code = errno;
    m_error = what + " '" + (m_shown.empty() ? m_path : m_shown) + "': " + std::strerror(code);
    return false;
}

bool File::open_read(const std::string& path) {
    discard();
    m_path = path;
    m_shown.clear();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return fail("cannot open input file");
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        errno = EINVAL;
        m_error = "input '" + path + "' is not a regular file";
        return false;
    }
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool File::create_beside(const std::string& target) {
    discard();
    const std::string folder = folder_of(target);
    const std::string name = name_of(target);
    const size_t name_max = name_max_in(folder);
    m_shown.clear();
    m_target = target;
    m_written = m_queued = 0;
    m_write_behind = true;
    m_started = false;
    remove_stale_temps(folder, name, name_max);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string tag = random_tag();
        m_path = folder + "/" + temp_name(name, tag, name_max);
        if (tag.empty())
            break;
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno == EEXIST)
            continue;
        if (m_fd < 0) {
            m_path = folder;
            m_target.clear();
            return fail("cannot write output in folder");
        }
        if (hold()) {
            m_shown = target;
            m_tag = tag;
            return true;
        }
        ::close(m_fd);
        m_fd = -1;
    }
    m_path = folder;
    m_target.clear();
    return fail("cannot create a temporary file in folder");
}

bool File::hold() {
    // Held until the file is closed: the mark of a running writer. Another
    // run's clean-up may have taken the file away before the lock.
    struct stat held {
    }, named{};
    const bool ours = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    return ours && ::fstat(m_fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 &&
           same_inode(held, named);
}

std::string File::partial_path(const std::string& target, const std::string& tag) {
    const std::string folder = folder_of(target);
    return folder + "/" + temp_name(name_of(target), tag, name_max_in(folder));
}

bool File::open_partial(const std::string& target, const std::string& tag) {
    discard();
    m_shown.clear();
    m_target.clear();
    m_tag.clear();
    m_written = m_queued = 0;
    m_write_behind = true;
    m_started = false;
    const std::string folder = folder_of(target);
    const size_t name_max = name_max_in(folder);
    const std::string name = temp_name(name_of(target), tag, name_max);
    if (tag.size() != kTempRandomSize || !is_temp_name(name, name_of(target), name_max)) {
        errno = EINVAL;
        m_path = name;
        return fail("cannot go on with the unfinished output");
    }
    m_path = folder + "/" + name;
    m_fd = ::open(m_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        return fail("cannot go on with the unfinished output");
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !hold()) {
        ::close(m_fd);
        m_fd = -1;
        errno = EBUSY;
        return fail("cannot go on with the unfinished output");
    }
    m_target = target;
    m_tag = tag;
    m_shown = target;
    remove_stale_temps(folder, name_of(target), name_max);
    return true;
}

bool File::cut(uint64_t bytes) {
    // The bytes after the last whole block are written again first, so that the
    // writes go on in whole blocks, past the page cache where it can be.
    const uint64_t block = bytes - bytes % kDirectAlign;
    unsigned char tail[kDirectAlign];
    size_t got = 0;
    if (!read_at(block, tail, bytes - block, got) || got != bytes - block)
        return false;
    if (::ftruncate(m_fd, static_cast<off_t>(bytes)) != 0 ||
        ::lseek(m_fd, static_cast<off_t>(block), SEEK_SET) != static_cast<off_t>(block))
        return fail("cannot write output");
    m_written = block;
    // Write-behind goes on from the step the cut falls in.
    m_queued = block - block % kWriteBehindStep;
    return write_all(tail, got);
}

bool File::sync() {
    return ::fdatasync(m_fd) == 0 || errno == EINVAL || fail("cannot write output");
}

void File::keep() {
    // What waits for a whole block goes out too: the next run finds it or cuts it.
    if (m_fd >= 0)
        flush_staged();
    m_target.clear();
    close();
}

void File::remove_unfinished(const std::string& target) {
    const std::string folder = folder_of(target);
    remove_stale_temps(folder, name_of(target), name_max_in(folder));
}

bool File::commit() {
    if (!flush_staged())
        return false;
    if (m_flush_behind && !m_flush_behind->finish())
        return fail(errno == ENOSPC ? "disk full, cannot write output" : "cannot write output");
    if (::fsync(m_fd) != 0)
        return fail("cannot write output");
    // Renamed while still open, so that the lock marks the file as being written until it has its name.
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        const int code = errno;
        m_error = "cannot move the finished file onto '" + m_target + "': " + std::strerror(code);
        return false;
    }
    m_path = m_target;
    m_target.clear();
    // A failure now leaves nothing under the final name either.
    if (close() && (sync_folder(folder_of(m_path)) || fail("cannot write the folder entry of")))
        return true;
    ::unlink(m_path.c_str());
    return false;
}

void File::discard() {
    close();
    if (!m_target.empty())
        ::unlink(m_path.c_str());
    m_target.clear();
}

bool File::close() {
    m_flush_behind.reset();
    free_staging();
    if (m_fd < 0)
        return true;
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0 || errno == EINTR || fail("cannot write output");
}

bool File::size(uint64_t& bytes) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail("cannot read the size of");
    bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::read_at(uint64_t offset, void* buf, size_t len, size_t& got) {
    std::string why;
    if (read_at(offset, buf, len, got, why))
        return true;
    m_error = why;
    return false;
}

bool File::read_at(uint64_t offset, void* buf, size_t len, size_t& got, std::string& error) const {
    got = 0;
    auto* p = static_cast<unsigned char*>(buf);
    while (got < len) {
        const ssize_t n = ::pread(m_fd, p + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            error = "cannot read '" + (m_shown.empty() ? m_path : m_shown) +
                    "': " + std::generic_category().message(code);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool File::write_all(const void* buf, size_t len) {
    const auto* p = static_cast<const unsigned char*>(buf);
    write_start();
    return m_direct_align ? write_direct(p, len) : write_through(p, len) && write_behind();
}

bool File::write_all(unsigned char* buf, size_t len, size_t room) {
    write_start();
    if (m_direct_align && m_staged > 0 && m_staged <= room && m_staged + len >= m_direct_align &&
        reinterpret_cast<uintptr_t>(buf - m_staged) % m_direct_align == 0) {
        std::memcpy(buf - m_staged, m_staging, m_staged);
        buf -= m_staged;
        len += m_staged;
        m_staged = 0;
    }
    return write_all(static_cast<const void*>(buf), len);
}

void File::with_the_disk(uint64_t total) {
    if (m_flush_behind)
        m_flush_behind->written(total);
}

void File::write_start() {
    if (!m_started) {
        m_started = true;
        if (m_flush_while_writing)
            m_flush_behind = std::make_unique<share::FlushBehind>(m_fd, "v-flush", m_durable);
        if (!m_keep_cached)
            start_direct();
    }
}

// Writes at the end of what was written, whole blocks while past the page cache.
bool File::write_through(const unsigned char* p, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(m_fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A file system may take the flag and still refuse such writes: they go
        // through the page cache after all.
        if (n < 0 && errno == EINVAL && m_direct_align) {
            if (!stop_direct())
                return false;
            continue;
        }
        if (n < 0)
            return fail(errno == ENOSPC ? "disk full, cannot write output" : "cannot write output");
        p += n;
        len -= static_cast<size_t>(n);
        m_written += static_cast<uint64_t>(n);
        // What a short write left over no longer starts on a block.
        if (m_direct_align && m_written % m_direct_align != 0 && !stop_direct())
            return false;
    }
    if (m_direct_align)
        with_the_disk(m_written);
    return true;
}

bool File::write_direct(const unsigned char* p, size_t len) {
    while (len > 0 && m_direct_align) {
        if (m_staged == 0 && reinterpret_cast<uintptr_t>(p) % m_direct_align == 0 && len >= m_direct_align) {
            // Whole blocks straight from the caller's buffer.
            const size_t n = len - len % m_direct_align;
            if (!write_through(p, n))
                return false;
            p += n;
            len -= n;
            continue;
        }
        const size_t n = std::min(len, kStagingSize - m_staged);
        std::memcpy(m_staging + m_staged, p, n);
        m_staged += n;
        p += n;
        len -= n;
        if (m_staged == kStagingSize && !flush_staged())
            return false;
    }
    return write_through(p, len) && (m_direct_align || write_behind());
}

void File::start_direct() {
#if defined(__linux__) && defined(STATX_DIOALIGN) && defined(O_DIRECT)
    // Only where the file system says it can, with alignments this code meets.
    struct statx info {};
    if (::statx(m_fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0 || !(info.stx_mask & STATX_DIOALIGN) ||
        info.stx_dio_offset_align == 0 || info.stx_dio_mem_align == 0 ||
        kDirectAlign % info.stx_dio_offset_align != 0 || kDirectAlign % info.stx_dio_mem_align != 0 ||
        m_written % kDirectAlign != 0)
        return;
    void* staging = nullptr;
    if (::posix_memalign(&staging, kDirectAlign, kStagingSize) != 0)
        return;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_DIRECT) != 0) {
        std::free(staging);
        return;
    }
    m_staging = static_cast<unsigned char*>(staging);
    m_staged = 0;
    m_direct_align = kDirectAlign;
#endif
}

bool File::stop_direct() {
#if defined(O_DIRECT)
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0)
        return fail("cannot write output");
#endif
    m_direct_align = 0;
    // Write-behind takes over from here on.
    m_queued = m_written - m_written % kWriteBehindStep;
    return true;
}

// Whole blocks go as before; the last partial block cannot go past the page
// cache, so it goes through it.
bool File::flush_staged() {
    size_t done = 0;
    if (m_direct_align) {
        done = m_staged - m_staged % m_direct_align;
        if (!write_through(m_staging, done))
            return false;
        if (done < m_staged && m_direct_align && !stop_direct())
            return false;
    }
    const size_t rest = m_staged - done;
    m_staged = 0;
    return write_through(m_staging + done, rest);
}

void File::free_staging() {
    std::free(m_staging);
    m_staging = nullptr;
    m_staged = 0;
    m_direct_align = 0;
}

bool File::write_behind() {
#if defined(__linux__)
    while (m_write_behind && m_written - m_queued >= kWriteBehindStep) {
        bool ok = ::sync_file_range(m_fd, static_cast<off_t>(m_queued), kWriteBehindStep,
                                    SYNC_FILE_RANGE_WRITE) == 0;
        m_queued += kWriteBehindStep;
        const uint64_t in_flight = kStepsInFlight * kWriteBehindStep;
        if (ok && m_queued > in_flight) {
            const auto done = static_cast<off_t>(m_queued - in_flight - kWriteBehindStep);
            ok = ::sync_file_range(
                     m_fd, done, kWriteBehindStep,
                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
            if (ok)
                with_the_disk(static_cast<uint64_t>(done) + kWriteBehindStep);
            if (ok && !m_keep_cached)
                ::posix_fadvise(m_fd, done, kWriteBehindStep, POSIX_FADV_DONTNEED);
        }
        // A write error found here is not reported again by the final flush.
        if (!ok && errno != ENOSYS && errno != EINVAL && errno != ESPIPE && errno != EOPNOTSUPP)
            return fail(errno == ENOSPC ? "disk full, cannot write output" : "cannot write output");
        if (!ok)
            m_write_behind = false;
    }
#endif
    // Without write-behind the flush itself hands the bytes to the disk.
    if (!m_write_behind)
        with_the_disk(m_written);
    return true;
}

bool File::reserve(uint64_t bytes) {
#if defined(__linux__)
    if (bytes > 0 && ::fallocate(m_fd, 0, 0, static_cast<off_t>(bytes)) != 0 && errno == ENOSPC)
        return fail("disk full, cannot write output");
#else
    (void)bytes;
#endif
    return true;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_inode(sa, sb);
}

}  // namespace uto::vault
