/*
 * Keeps each file as a plain file below m_folder, at "partial/<area>/<key>" while it is uploaded
 * and at "<area>/<key>" once published. The partial file's size is the only record of progress:
 * stored() reports it and append() continues at the file's end. publish() moves the file to its
 * final path, where size(), read() and open_file() look for it. prepare() has to run first on a
 * new folder, since the other methods create no directories.
 */
#include "folderstore.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <vector>
#include "bodysink.h"
#include "uploaddigest.h"

namespace utoserver {

namespace {

// Gives -1 for a missing path and also for anything but a regular file, so a directory never
// passes as a stored file.
int64_t file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// Owns the open descriptor, which m_sink writes through. The destructor finishes too, so a write
// that is dropped early still closes its file.
class FolderWrite : public StoreWrite {
public:
    FolderWrite(int file, StreamDigest* digest) : m_file(file), m_sink(file, digest) {}
    ~FolderWrite() override { finish(); }
    bool add(const char* data, size_t size) override { return m_sink.add(data, size); }
    int64_t receive(BodySource& source, int64_t count) override { return m_sink.receive(source, count); }
    int finish() override {
        // A second call, such as the destructor's after an explicit finish(), repeats the first
        // result. Closing again could hit a descriptor number that another thread has since been
        // given.
        if (m_file < 0)
            return m_status;
        if (!m_sink.finish())
            m_status = kStoreFailed;
        // The sink must be done before this, as it uses the same descriptor. close() can itself
        // report a failed write, so its result counts.
        if (::close(m_file) != 0)
            m_status = kStoreFailed;
        m_file = -1;
        return m_status;
    }

private:
    int m_file;
    BodySink m_sink;
    int m_status = 0;
};

// Waits until what the file or folder holds is on the disk.
bool flushed(const std::string& path) {
    // Read-only, because a directory cannot be opened for writing and publish() passes one here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool FolderStore::prepare(std::string& error) {
    // Parents come first, since mkdir() makes one level only. EEXIST is accepted, so this can run
    // again on a folder already in use.
    for (const std::string& dir : {m_folder, m_folder + "/partial"}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + dir;
            return false;
        }
    }
    for (const char* area : kFileAreas) {
        for (const std::string& dir : {m_folder + "/" + area, m_folder + "/partial/" + area}) {
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
                error = "cannot create " + dir;
                return false;
            }
        }
    }
    return true;
}

bool FolderStore::reachable() {
    for (const char* area : kFileAreas) {
        for (const std::string& dir : {m_folder + "/" + area, m_folder + "/partial/" + area}) {
            // Creating, renaming and unlinking entries takes both write and search permission on
            // the directory.
            if (::access(dir.c_str(), W_OK | X_OK) != 0)
                return false;
        }
    }
    return true;
}

std::string FolderStore::complete_path(const std::string& area, const std::string& key) const {
    return m_folder + "/" + area + "/" + key;
}

std::string FolderStore::partial_path(const std::string& area, const std::string& key) const {
    return m_folder + "/partial/" + area + "/" + key;
}

int64_t FolderStore::stored(const StoredUpload& upload) {
    // No partial file gives -1 from file_size(), which becomes 0: a new upload starts at offset 0.
    return std::max<int64_t>(0, file_size(partial_path(upload.area, upload.key)));
}

std::unique_ptr<StoreWrite> FolderStore::append(const StoredUpload& upload, int64_t, StreamDigest* digest,
                                                int& status) {
    // Not in append mode, which the kernel's moves into a file refuse: the one
    // writer of the key starts at the end. Readable, for the digest to read back.
    const int file = ::open(partial_path(upload.area, upload.key).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A fresh descriptor stands at 0, so without the seek a resumed upload would overwrite its
    // first bytes.
    if (file < 0 || ::lseek(file, 0, SEEK_END) < 0) {
        if (file >= 0)
            ::close(file);
        status = kStoreFailed;
        return nullptr;
    }
    return std::make_unique<FolderWrite>(file, digest);
}

std::string FolderStore::digest(const StoredUpload& upload, int64_t bytes) {
    // Reads the partial file back from the disk, so it must come before publish() moves that file
    // away.
    StreamDigest start;
    return start.add_file(partial_path(upload.area, upload.key), bytes) ? start.hex() : std::string();
}

int FolderStore::publish(const StoredUpload& upload) {
    // A finished upload is answered as kept: its bytes, and then its new name,
    // are on the disk first.
    const std::string partial = partial_path(upload.area, upload.key);
    // The order matters: were the rename to reach the disk before the bytes, a crash could leave
    // an incomplete file under the served name.
    if (!flushed(partial) || std::rename(partial.c_str(), complete_path(upload.area, upload.key).c_str()) != 0 ||
        !flushed(m_folder + "/" + upload.area))
        return kStoreFailed;
    return 0;
}

void FolderStore::unpublish(const StoredUpload& upload) {
    std::rename(complete_path(upload.area, upload.key).c_str(), partial_path(upload.area, upload.key).c_str());
}

bool FolderStore::remove(const std::string& area, const std::string& key) {
    for (const std::string& path : {partial_path(area, key), complete_path(area, key)}) {
        // ENOENT counts as removed, so a key with no files gives true.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return false;
    }
    return true;
}

int64_t FolderStore::size(const std::string& area, const std::string& key) {
    return file_size(complete_path(area, key));
}

int FolderStore::open_file(const std::string& area, const std::string& key) {
    return ::open(complete_path(area, key).c_str(), O_RDONLY | O_CLOEXEC);
}

bool FolderStore::read(const std::string& area, const std::string& key, int64_t first, int64_t count,
                       const std::function<bool(const char*, size_t)>& sink) {
    const int fd = ::open(complete_path(area, key).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(65536);
    int64_t at = first;
    const int64_t end = first + count;
    bool ok = true;
    while (ok && at < end) {
        // With first = 10 and count = 100000, the reads take 65536 and then 34464 bytes, ending at
        // 100010.
        const size_t want = static_cast<size_t>(std::min<int64_t>(end - at, int64_t(buffer.size())));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        // A read of 0 means the file ends before the range does, which fails like a read error or
        // a sink that refuses.
        ok = got > 0 && sink(buffer.data(), static_cast<size_t>(got));
        at += got > 0 ? got : 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace utoserver
