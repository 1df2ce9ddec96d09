#pragma once
// Where the bandwidth server keeps the bytes of uploads and stored files: a
// folder on this machine (or one shared by the instances), or an
// S3-compatible bucket. The file server decides who may write what and keeps
// the upload records; a store only holds bytes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "bodysource.h"

namespace utoserver {

class StreamDigest;

// The areas a store keeps files in, served as "/upload/<key>" and "/images/<key>".
inline const char* const kFileAreas[2] = {"upload", "images"};

// One upload as a store sees it.
struct StoredUpload {
    std::string area;
    std::string key;
    int64_t length = 0;  // of the whole file
};

// Statuses a store answers with besides success (0).
constexpr int kStoreFailed = 500;
constexpr int kStoreUnreachable = 503;

// The bytes of one upload request, appended in order.
class StoreWrite {
public:
    virtual ~StoreWrite() = default;
    // False once the bytes can no longer be kept; nothing more is taken then.
    virtual bool add(const char* data, size_t size) = 0;
    // Takes up to `count` bytes from `source` as add() would; how many were
    // taken: fewer when the source ended early or add() would have failed. A
    // store whose own buffers can take the bytes reads them there.
    virtual int64_t receive(BodySource& source, int64_t count) {
        std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, int64_t(1) << 20)));
        int64_t taken = 0;
        while (taken < count) {
            const size_t got =
                source.read(buffer.data(), static_cast<size_t>(std::min<int64_t>(count - taken, buffer.size())));
            if (got == 0 || !add(buffer.data(), got))
                break;
            taken += static_cast<int64_t>(got);
        }
        return taken;
    }
    // Keeps every byte taken so far, whether or not the request's body ended;
    // 0 or the failing status. The stored offset counts only kept bytes.
    virtual int finish() = 0;
};

class FileStore {
public:
    virtual ~FileStore() = default;
    // Makes the store ready, and checks that it answers; false with the reason.
    virtual bool prepare(std::string& error) = 0;
    // True when the store can be read and written now.
    virtual bool reachable() {
        std::string error;
        return prepare(error);
    }
    // Bytes an unfinished upload holds; -1 when the store cannot say.
    virtual int64_t stored(const StoredUpload& upload) = 0;
    // Appends to an unfinished upload from `offset` (what stored() says);
    // `digest` (may be null) sees every byte kept, in order. Null with `status`
    // set when the store cannot take bytes now.
    virtual std::unique_ptr<StoreWrite> append(const StoredUpload& upload, int64_t offset, StreamDigest* digest,
                                               int& status) = 0;
    // True when the store carries the whole-file digest along with the bytes,
    // so that digest() reads nothing back.
    virtual bool carries_digest() const = 0;
    // The SHA-256 (hex) of the first `bytes` bytes of an upload, when it holds
    // that many (all of them: its length); empty when they cannot be read or
    // the upload holds another count.
    virtual std::string digest(const StoredUpload& upload, int64_t bytes) = 0;
    // Makes an upload whose bytes are all stored the file served under its
    // key: 0 or the failing status.
    virtual int publish(const StoredUpload& upload) = 0;
    // Undoes publish() when its record could not be written, where publishing
    // cannot simply be repeated.
    virtual void unpublish(const StoredUpload& upload) = 0;
    // Removes everything held under the key, finished or not; false when
    // something stays.
    virtual bool remove(const std::string& area, const std::string& key) = 0;
    // The size of a stored file: -1 when there is none, kStoreUnreachable
    // negated when the store cannot say.
    virtual int64_t size(const std::string& area, const std::string& key) = 0;
    // Sends `count` bytes of a stored file from `first` to `sink`, streamed;
    // false when they could not all be sent.
    virtual bool read(const std::string& area, const std::string& key, int64_t first, int64_t count,
                      const std::function<bool(const char*, size_t)>& sink) = 0;
    // An open descriptor of a stored file on this machine, for the kernel to
    // send from; -1 when there is none or the store is elsewhere. The caller closes it.
    virtual int open_file(const std::string& /*area*/, const std::string& /*key*/) { return -1; }
};

}  // namespace utoserver
