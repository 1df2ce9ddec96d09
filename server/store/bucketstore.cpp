#include "bucketstore.h"
#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include "log.h"
#include "uploaddigest.h"

namespace utoserver {

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;
constexpr int64_t kPartSize = 8 * kMiB;
// A request's senders, each on a thread of its own: receiving overlaps sending,
// and the parts travel side by side (one after another they took 2.3 s of
// every GiB on loopback). How many parts are on their way at once, for all
// requests together, is the store's slots'.
constexpr size_t kSenders = BucketStore::kPartsOnTheWay;

// The digest as the database carries it: its state or, after a last part that
// ends inside a block of the digest, the digest itself.
std::string carried_state(const CarriedDigest& digest) {
    std::string state = digest.state();
    return state.empty() ? "=" + digest.hex() : state;
}

int status_of(BucketResult result) {
    return result == BucketResult::Unreachable ? kStoreUnreachable : kStoreFailed;
}

// One request's bytes: whole parts go to the bucket on threads of their own
// while the next fills, and are recorded in their order as they arrive there;
// what is left when the request ends becomes the tail.
class BucketWrite : public StoreWrite {
public:
    BucketWrite(BucketStore& store, StoredUpload upload, BucketStore::State state, PartBuffer tail)
        : m_store(store), m_upload(std::move(upload)), m_state(std::move(state)),
          m_part_size(static_cast<size_t>(bucket_part_size(m_upload.length))), m_fill(std::move(tail)),
          m_old_tail(m_fill.size()), m_next_number(m_state.parts + 1) {}
    ~BucketWrite() override { finish(); }

    // The digest of the parts' bytes, taken up where the last part left it;
    // after the last part ("=" and the whole digest) nothing more is added.
    bool resume_digest() {
        if (m_state.part_bytes == 0)
            return m_state.digest.empty();
        if (m_state.part_bytes == m_upload.length && m_state.digest.compare(0, 1, "=") == 0)
            return true;
        return m_digest.resume(m_state.digest);
    }

    bool add(const char* data, size_t size) override {
        while (size > 0) {
            if (failed())
                return false;
            make_room();
            const size_t piece = std::min(size, m_part_size - m_fill.size());
            m_fill.append(data, piece);
            data += piece;
            size -= piece;
            if (m_fill.size() == m_part_size)
                hand_over();
        }
        return !failed();
    }

    // Straight into the part being filled: no buffer of the request's own, no copy.
    int64_t receive(BodySource& source, int64_t count) override {
        int64_t taken = 0;
        while (taken < count && !failed()) {
            make_room();
            const size_t want = static_cast<size_t>(
                std::min<int64_t>(count - taken, static_cast<int64_t>(m_part_size - m_fill.size())));
            const size_t got = source.read(m_fill.end(), want);
            if (got == 0)
                break;
            m_fill.added(got);
            if (m_fill.size() == m_part_size)
                hand_over();
            if (failed())
                break;  // as add() would have refused them
            taken += static_cast<int64_t>(got);
        }
        return taken;
    }

    int finish() override {
        if (m_finished)
            return m_status;
        m_finished = true;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closing = true;
        }
        m_changed.notify_all();
        for (std::thread& sender : m_senders) sender.join();
        m_senders.clear();
        if (m_status == 0)
            m_status = m_failed;
        if (m_status != 0)
            return m_status;
        const int64_t end = m_state.part_bytes + static_cast<int64_t>(m_fill.size());
        if (end == m_upload.length && !m_fill.empty())
            m_status = m_store.commit_part(m_upload, m_state, m_digest, m_fill.data(), m_fill.size());
        else if (end < m_upload.length && m_fill.size() != m_old_tail)
            m_status = m_store.keep_tail(m_upload, m_state, m_fill.data(), m_fill.size());
        m_store.slots().keep(std::move(m_fill));
        return m_status;
    }

private:
    struct Part {
        PartSlots::Slot slot;  // given back once the bucket has the part, after its bytes are kept
        PartBuffer bytes;
        size_t size = 0;
        int number = 0;
        bool taken = false, sent = false;
        std::string etag;
        std::string digest;  // the carried digest after this part's bytes
    };

    // A whole part's room in the buffer being filled, from those kept where one is.
    void make_room() {
        if (m_fill.capacity() >= m_part_size)
            return;
        PartBuffer room = m_store.slots().buffer(m_part_size);
        room.append(m_fill.data(), m_fill.size());
        m_fill = std::move(room);
    }

    bool failed() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_status != 0 || m_failed != 0;
    }

    void hand_over() {
        // Before the first part goes, the multipart upload is begun, once, here.
        if (m_state.upload_id.empty()) {
            const int status = m_store.begin_parts(m_upload, m_state);
            if (status != 0) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_failed = status;
                return;
            }
        }
        // The digest goes on here, in the parts' order, so that a part's bytes
        // are needed no longer than it takes to send them.
        m_digest.add(m_fill.data(), m_fill.size());
        std::string digest = carried_state(m_digest);
        PartSlots::Slot slot = m_store.slots().take([this] { return failed(); });
        if (!slot)
            return;  // this request failed meanwhile
        std::unique_lock<std::mutex> lock(m_lock);
        Part part;
        part.size = m_fill.size();
        part.bytes = std::move(m_fill);
        part.slot = std::move(slot);
        part.digest = std::move(digest);
        part.number = m_next_number++;
        m_parts.push_back(std::move(part));
        const bool more = m_senders.size() < kSenders;
        lock.unlock();
        m_changed.notify_all();
        if (more)
            m_senders.emplace_back([this] { send_parts(); });
    }

    void send_parts() {
        const std::string upload_id = m_state.upload_id;  // fixed before the first sender starts
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            auto next = m_parts.end();
            m_changed.wait(lock, [&] {
                next = std::find_if(m_parts.begin(), m_parts.end(), [](const Part& part) { return !part.taken; });
                return next != m_parts.end() || m_closing || m_status != 0 || m_failed != 0;
            });
            if (next == m_parts.end() || m_status != 0 || m_failed != 0)
                return;
            next->taken = true;
            Part& part = *next;  // deque elements stay in place while others are added at the back
            lock.unlock();
            std::string etag;
            const int status = m_store.send_part(m_upload, upload_id, part.number, part.bytes.data(),
                                                 part.bytes.size(), etag);
            lock.lock();
            if (status != 0) {
                m_failed = m_failed != 0 ? m_failed : status;
                m_changed.notify_all();
                return;
            }
            part.sent = true;
            part.etag = etag;
            // The bucket has the bytes: the next part may take their memory.
            m_store.slots().keep(std::move(part.bytes));
            part.slot = PartSlots::Slot();
            record_sent(lock);
        }
    }

    // Records the parts at the front that are in the bucket, in their order,
    // together, so that the database's flush is paid once for all of them.
    // One thread at a time does it, the others go on sending.
    void record_sent(std::unique_lock<std::mutex>& lock) {
        while (!m_recording && m_status == 0 && !m_parts.empty() && m_parts.front().sent) {
            m_recording = true;
            std::vector<BucketStore::SentPart> sent;
            for (size_t i = 0; i < m_parts.size() && m_parts[i].sent; ++i) {
                const Part& part = m_parts[i];
                sent.push_back({part.number, part.size, part.etag, part.digest});
            }
            // Parts added meanwhile go to the back: those at the front stay where they are.
            lock.unlock();
            const int status = m_store.record_parts(m_upload, m_state, sent);
            lock.lock();
            m_parts.erase(m_parts.begin(), m_parts.begin() + static_cast<std::ptrdiff_t>(sent.size()));
            m_recording = false;
            m_status = status;
            m_changed.notify_all();
        }
    }

    BucketStore& m_store;
    const StoredUpload m_upload;
    BucketStore::State m_state;  // the recording thread's while senders run
    CarriedDigest m_digest;      // of the parts handed over
    const size_t m_part_size;
    PartBuffer m_fill;
    const size_t m_old_tail;  // bytes of the tail object read back into m_fill
    int m_next_number;
    bool m_finished = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    // In the order of their numbers; a part leaves once recorded. A deque, so
    // that a sender's part stays where it is while parts are added.
    std::deque<Part> m_parts;
    bool m_closing = false;
    bool m_recording = false;
    int m_status = 0;  // of recording
    int m_failed = 0;  // of the first part that did not reach the bucket
    std::vector<std::thread> m_senders;
};

}  // namespace

int64_t bucket_part_size(int64_t length) {
    const int64_t part = upload::effective_part_size(kPartSize, length, upload::Dialect::S3);
    return (part + kMiB - 1) / kMiB * kMiB;
}

bool BucketStore::prepare(std::string& error) {
    // The bucket must answer now: a mistyped endpoint or key is better found at
    // start than at the first upload.
    int64_t size = 0;
    std::string etag;
    const BucketResult result = m_client.head(m_client.object("partial/.probe"), size, etag);
    if (result == BucketResult::Done || result == BucketResult::Missing)
        return true;
    error = result == BucketResult::Unreachable ? "the bucket cannot be reached"
                                                : "the bucket refuses this server's credentials";
    return false;
}

BucketStore::State BucketStore::state(const std::string& area, const std::string& key) {
    const Lease db = m_db.connection();
    Stmt row(*db,
             "SELECT object_upload, object_parts, object_bytes, object_tail, object_digest FROM uploads "
             "WHERE area = ?1 AND key = ?2");
    State state;
    if (row.bind(1, area).bind(2, key).step())
        state = {row.text(0), static_cast<int>(row.int64(1)), row.int64(2), row.int64(3), row.text(4)};
    return state;
}

std::vector<std::string> BucketStore::part_etags(const std::string& area, const std::string& key) {
    const Lease db = m_db.connection();
    Stmt rows(*db, "SELECT etag FROM upload_parts WHERE area = ?1 AND key = ?2 ORDER BY number");
    rows.bind(1, area).bind(2, key);
    std::vector<std::string> etags;
    while (rows.step()) etags.push_back(rows.text(0));
    return etags;
}

int64_t BucketStore::stored(const StoredUpload& upload) {
    const State s = state(upload.area, upload.key);
    return s.part_bytes + s.tail;
}

std::unique_ptr<StoreWrite> BucketStore::append(const StoredUpload& upload, int64_t offset, StreamDigest*,
                                                int& status) {
    State s = state(upload.area, upload.key);
    if (s.part_bytes + s.tail != offset) {
        status = kStoreFailed;
        return nullptr;
    }
    // The tail goes in front of the new bytes: it is sent again with them as a whole part.
    PartBuffer tail;
    if (s.tail > 0) {
        tail = m_slots.buffer(static_cast<size_t>(bucket_part_size(upload.length)));
        const BucketResult got = m_client.get(tail_object(upload.area, upload.key), 0, s.tail,
                                              [&tail](const char* data, size_t size) {
                                                  if (size > tail.capacity() - tail.size())
                                                      return false;  // more than was asked for
                                                  tail.append(data, size);
                                                  return true;
                                              });
        if (got != BucketResult::Done) {
            status = status_of(got);
            return nullptr;
        }
    }
    auto write = std::make_unique<BucketWrite>(*this, upload, std::move(s), std::move(tail));
    if (!write->resume_digest()) {
        log_line("error: the carried digest of %s/%s is malformed", upload.area.c_str(), upload.key.c_str());
        status = kStoreFailed;
        return nullptr;
    }
    return write;
}

int BucketStore::begin_parts(const StoredUpload& upload, State& state) {
    const std::string object = final_object(upload.area, upload.key);
    std::string id;
    const BucketResult begun = m_client.begin_multipart(object, id);
    if (begun != BucketResult::Done)
        return status_of(begun);
    // Recorded at once, so that housekeeping can abort it should nothing follow.
    const Lease db = m_db.connection();
    Stmt record(*db, "UPDATE uploads SET object_upload = ?3 WHERE area = ?1 AND key = ?2");
    Stmt forget(*db, "DELETE FROM upload_parts WHERE area = ?1 AND key = ?2");
    if (!record.bind(1, upload.area).bind(2, upload.key).bind(3, id).run() ||
        !forget.bind(1, upload.area).bind(2, upload.key).run()) {
        m_client.abort_multipart(object, id);
        return kStoreFailed;
    }
    state.upload_id = id;
    return 0;
}

int BucketStore::send_part(const StoredUpload& upload, const std::string& upload_id, int number, const char* data,
                           size_t size, std::string& etag) {
    const BucketResult sent =
        m_client.put_part(final_object(upload.area, upload.key), upload_id, number, data, size, etag);
    return sent == BucketResult::Done ? 0 : status_of(sent);
}

int BucketStore::record_parts(const StoredUpload& upload, State& state, const std::vector<SentPart>& parts) {
    int64_t part_bytes = state.part_bytes;
    for (const SentPart& sent : parts) part_bytes += static_cast<int64_t>(sent.size);
    const std::string& carried = parts.back().digest;
    const Lease db = m_db.connection();
    Transaction tx(*db);
    bool ok = tx.active();
    for (size_t i = 0; ok && i < parts.size(); ++i) {
        Stmt part(*db,
                  "INSERT INTO upload_parts(area, key, number, etag) VALUES(?1, ?2, ?3, ?4) "
                  "ON CONFLICT(area, key, number) DO UPDATE SET etag = excluded.etag");
        ok = part.bind(1, upload.area)
                 .bind(2, upload.key)
                 .bind(3, int64_t(parts[i].number))
                 .bind(4, parts[i].etag)
                 .run();
    }
    Stmt moved(*db,
               "UPDATE uploads SET object_parts = ?3, object_bytes = ?4, object_tail = 0, object_digest = ?5 "
               "WHERE area = ?1 AND key = ?2");
    const int last = parts.back().number;
    if (!ok ||
        !moved.bind(1, upload.area)
             .bind(2, upload.key)
             .bind(3, int64_t(last))
             .bind(4, part_bytes)
             .bind(5, carried)
             .run() ||
        !tx.commit()) {
        log_line("error: recording a part of %s/%s: %s", upload.area.c_str(), upload.key.c_str(),
                 db->error_text().c_str());
        return kStoreFailed;
    }
    state.parts = last;
    state.part_bytes = part_bytes;
    state.tail = 0;
    state.digest = carried;
    return 0;
}

int BucketStore::commit_part(const StoredUpload& upload, State& state, CarriedDigest& digest, const char* data,
                             size_t size) {
    if (state.upload_id.empty())
        if (const int status = begin_parts(upload, state))
            return status;
    const int number = state.parts + 1;
    std::string etag;
    if (const int status = send_part(upload, state.upload_id, number, data, size, etag))
        return status;
    digest.add(data, size);
    return record_parts(upload, state, {{number, size, etag, carried_state(digest)}});
}

int BucketStore::keep_tail(const StoredUpload& upload, State& state, const char* data, size_t size) {
    // Written whole before it counts; a tail left longer by a request that
    // failed after writing it is read only as far as the record says.
    const BucketResult put = m_client.put(tail_object(upload.area, upload.key), data, size);
    if (put != BucketResult::Done)
        return status_of(put);
    const Lease db = m_db.connection();
    Stmt moved(*db, "UPDATE uploads SET object_tail = ?3 WHERE area = ?1 AND key = ?2");
    if (!moved.bind(1, upload.area).bind(2, upload.key).bind(3, int64_t(size)).run())
        return kStoreFailed;
    state.tail = static_cast<int64_t>(size);
    return 0;
}

std::string BucketStore::digest(const StoredUpload& upload, int64_t bytes) {
    const State s = state(upload.area, upload.key);
    if (s.part_bytes + s.tail != bytes)
        return {};
    // After a last part that ended inside a block only the whole digest is left.
    if (s.digest.size() > 1 && s.digest[0] == '=')
        return s.tail == 0 ? s.digest.substr(1) : std::string();
    CarriedDigest carried;
    if (s.part_bytes > 0 && !carried.resume(s.digest))
        return {};
    // The bytes after the parts are in the tail object, fewer than a part.
    std::string tail;
    if (s.tail > 0) {
        tail.reserve(static_cast<size_t>(s.tail));
        const BucketResult got = m_client.get(tail_object(upload.area, upload.key), 0, s.tail,
                                              [&tail](const char* data, size_t size) {
                                                  tail.append(data, size);
                                                  return true;
                                              });
        if (got != BucketResult::Done || static_cast<int64_t>(tail.size()) != s.tail)
            return {};
    }
    return carried.hex(tail.data(), tail.size());
}

int BucketStore::publish(const StoredUpload& upload) {
    const std::string object = final_object(upload.area, upload.key);
    if (upload.length == 0) {
        const BucketResult put = m_client.put(object, "", 0);
        return put == BucketResult::Done ? 0 : status_of(put);
    }
    const State s = state(upload.area, upload.key);
    const std::vector<std::string> etags = part_etags(upload.area, upload.key);
    if (s.upload_id.empty() || s.part_bytes != upload.length || static_cast<int>(etags.size()) != s.parts)
        return kStoreFailed;
    const int64_t started = static_cast<int64_t>(std::time(nullptr));
    std::string answered;
    const BucketResult joined = m_client.complete_multipart(object, s.upload_id, etags, answered);
    // What the bucket holds under the name must be these parts joined: the
    // ETag of exactly these parts, as the answer names it or, where the answer
    // names none (radosgw) or was lost, as a HEAD gives it. A store that names
    // a joined object by the MD5 of all its bytes gives nothing to compare
    // with the parts: the object must at least have been written since this
    // request began. Part ETags that are no MD5s leave only the answer.
    std::vector<std::string> md5s;
    for (const std::string& etag : etags) {
        std::string raw;
        if (!upload::from_hex(etag, raw)) {
            md5s.clear();
            break;
        }
        md5s.push_back(raw);
    }
    const std::string expected = md5s.empty() ? std::string() : upload::multipart_etag(md5s);
    if (joined == BucketResult::Done && (expected.empty() || answered == expected)) {
        // The last tail went into a part; its object is no longer needed (a
        // tail left here is removed with the file).
        m_client.remove(tail_object(upload.area, upload.key));
        return 0;
    }
    int64_t size = 0, modified = -1;
    std::string etag;
    const BucketResult found = m_client.head(object, size, etag, &modified);
    const bool ours =
        found == BucketResult::Done && size == upload.length &&
        (etag.find('-') != std::string::npos ? !expected.empty() && etag == expected : modified >= started);
    if (ours) {
        if (joined != BucketResult::Done)
            log_line("bucket: %s was joined, its answer lost", object.c_str());
        m_client.remove(tail_object(upload.area, upload.key));
        return 0;
    }
    if (joined == BucketResult::Done && found == BucketResult::Done) {
        log_line("error: bucket: %s is not the object its parts make (ETag %s, %lld bytes)", object.c_str(),
                 etag.c_str(), static_cast<long long>(size));
        return kStoreFailed;
    }
    // Nothing there although the bucket said joined, or no answer: the parts
    // wait for the next try.
    return status_of(found == BucketResult::Unreachable || joined == BucketResult::Done
                         ? BucketResult::Unreachable
                         : joined);
}

bool BucketStore::remove(const std::string& area, const std::string& key) {
    const State s = state(area, key);
    const std::string object = final_object(area, key);
    if (!s.upload_id.empty() && m_client.abort_multipart(object, s.upload_id) != BucketResult::Done)
        return false;
    if (m_client.remove(tail_object(area, key)) != BucketResult::Done ||
        m_client.remove(object) != BucketResult::Done)
        return false;
    const Lease db = m_db.connection();
    Stmt forget(*db, "DELETE FROM upload_parts WHERE area = ?1 AND key = ?2");
    return forget.bind(1, area).bind(2, key).run();
}

int64_t BucketStore::size(const std::string& area, const std::string& key) {
    int64_t size = 0;
    std::string etag;
    switch (m_client.head(final_object(area, key), size, etag)) {
        case BucketResult::Done:
            return size;
        case BucketResult::Missing:
            return -1;
        default:
            return -kStoreUnreachable;
    }
}

bool BucketStore::read(const std::string& area, const std::string& key, int64_t first, int64_t count,
                       const std::function<bool(const char*, size_t)>& sink) {
    return m_client.get(final_object(area, key), first, count, sink) == BucketResult::Done;
}

}  // namespace utoserver
