#pragma once
// Uploads and stored files in an S3-compatible bucket: "<prefix>/<area>/<key>"
// once published. An unfinished upload is an S3 multipart upload of whole
// parts plus, for the bytes that do not yet fill a part, a tail object
// "<prefix>/partial/<area>/<key>"; its state (upload id, parts, tail length
// and the SHA-256 state of the parts' bytes) lives in the database, so the
// next request may reach another instance.
#include <memory>
#include "bucketclient.h"
#include "database.h"
#include "filestore.h"
#include "partslots.h"

namespace utoserver {

// The part size for a file of `length` bytes: 8 MiB, or more so that the file
// fits in the store's 10,000 parts; whole MiB, so that every part ends on a
// block of the digest.
int64_t bucket_part_size(int64_t length);

class BucketStore : public FileStore {
public:
    // Parts on their way to the bucket at once, all requests together; each
    // request also fills one. 8 MiB parts: 16 MiB, and 8 more per request. A
    // third made publishing two files at a time 4 % faster on 2 processors and
    // 14 % on 4, and an instance's peak 10 MiB higher (59 -> 70 MiB).
    static constexpr int kPartsOnTheWay = 2;

    BucketStore(Database& db, BucketClient client)
        : m_db(db), m_client(std::move(client)), m_slots(kPartsOnTheWay) {}
    bool prepare(std::string& error) override;
    int64_t stored(const StoredUpload& upload) override;
    std::unique_ptr<StoreWrite> append(const StoredUpload& upload, int64_t offset, StreamDigest* digest,
                                       int& status) override;
    bool carries_digest() const override { return true; }
    std::string digest(const StoredUpload& upload, int64_t bytes) override;
    int publish(const StoredUpload& upload) override;
    void unpublish(const StoredUpload&) override {}  // publishing again finds the object
    bool remove(const std::string& area, const std::string& key) override;
    int64_t size(const std::string& area, const std::string& key) override;
    bool read(const std::string& area, const std::string& key, int64_t first, int64_t count,
              const std::function<bool(const char*, size_t)>& sink) override;

    // What the database holds of an unfinished upload.
    struct State {
        std::string upload_id;  // of the multipart upload; empty before its first part
        int parts = 0;
        int64_t part_bytes = 0;  // in the parts
        int64_t tail = 0;        // in the tail object
        std::string digest;      // SHA-256 state after the parts' bytes, or "=" and the digest of all
    };
    State state(const std::string& area, const std::string& key);
    // Begins the multipart upload of the parts and records it; 0 or the failing status.
    int begin_parts(const StoredUpload& upload, State& state);
    // Sends part `number` (any order, several at once); 0 or the failing status.
    int send_part(const StoredUpload& upload, const std::string& upload_id, int number, const char* data,
                  size_t size, std::string& etag);
    // A part in the bucket, to be recorded.
    struct SentPart {
        int number;
        size_t size;
        std::string etag;
        std::string digest;  // carried, after the part's bytes
    };
    // Records sent parts, the next ones after those recorded and in their
    // order, in one transaction, with the digest after the last of them.
    int record_parts(const StoredUpload& upload, State& state, const std::vector<SentPart>& parts);
    // All three for the next part, one after another, its bytes added to `digest`.
    int commit_part(const StoredUpload& upload, State& state, class CarriedDigest& digest, const char* data,
                    size_t size);
    // Keeps the bytes after the parts as the tail object and records them.
    int keep_tail(const StoredUpload& upload, State& state, const char* data, size_t size);
    BucketClient& client() { return m_client; }
    PartSlots& slots() { return m_slots; }
    std::string final_object(const std::string& area, const std::string& key) const {
        return m_client.object(area + "/" + key);
    }
    std::string tail_object(const std::string& area, const std::string& key) const {
        return m_client.object("partial/" + area + "/" + key);
    }

private:
    std::vector<std::string> part_etags(const std::string& area, const std::string& key);

    Database& m_db;
    BucketClient m_client;
    PartSlots m_slots;
};

}  // namespace utoserver
