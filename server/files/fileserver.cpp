#include "fileserver.h"
#include <unistd.h>
#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>
#include "api.h"
#include "auth.h"
#include "bounds.h"
#include "filerecords.h"
#include "log.h"
#include "requestfields.h"
#include "uploaddigest.h"

namespace utoserver {

namespace {

// The answer to a finished upload whose bytes differ from its declared digest.
constexpr int kDigestMismatch = 460;

void plain(Reply& res, int status, const std::string& text) {
    res.text(status, text);
}

// Uploaded bytes are served from the console's own origin: never sniffed into
// a page, and were one opened as a page, it runs nothing of this origin.
void served_apart(Reply& res) {
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", "sandbox");
}

std::string mime_type(const std::string& key) {
    auto ends = [&key](const char* suffix) {
        const std::string s(suffix);
        return key.size() >= s.size() && key.compare(key.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".png") || ends(".PNG"))
        return "image/png";
    if (ends(".jpg") || ends(".jpeg") || ends(".JPG") || ends(".JPEG"))
        return "image/jpeg";
    return "application/octet-stream";
}

}  // namespace

bool valid_key(const std::string& key) {
    if (key.empty() || key.size() > 255 || key[0] == '.' || key.find("..") != std::string::npos)
        return false;
    for (unsigned char c : key) {
        const bool plain_ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(plain_ascii || c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

bool FileServer::prepare(std::string& error) {
    return m_store.prepare(error);
}

int FileServer::check_owner(const Request& req, const std::string& key, int64_t& account) {
    account = m_accounts.account_of(bearer_token(req));
    if (account == 0)
        return 401;
    if (!valid_key(key))
        return 400;
    const std::string prefix = std::to_string(account) + "-";
    return key.compare(0, prefix.size(), prefix) == 0 ? 0 : 403;
}

FileServer::Upload FileServer::find_upload(const std::string& area, const std::string& key) {
    const Lease db = m_db.connection();
    Stmt row(*db, "SELECT length, complete, digest, generation FROM uploads WHERE area = ?1 AND key = ?2");
    Upload upload;
    if (row.bind(1, area).bind(2, key).step())
        upload = {true, row.int64(0), row.int64(1) != 0, row.text(2), row.text(3)};
    return upload;
}

int64_t FileServer::offset_of(const std::string& area, const std::string& key, const Upload& upload) {
    if (upload.complete)
        return upload.length;
    return m_store.stored({area, key, upload.length});
}

int FileServer::begin_upload(const std::string& area, const std::string& key, int64_t account, int64_t length,
                             const std::string& digest, std::string& generation) {
    generation = auth::random_hex(16);
    if (generation.empty())
        return 500;
    // The check and the record in one transaction that excludes the account's
    // other writers: parallel uploads cannot share the same room.
    const Lease db = m_db.connection();
    Transaction tx(*db, account);
    if (!tx.active())
        return 500;
    Stmt quota(*db, "SELECT quota FROM accounts WHERE id = ?1");
    if (!quota.bind(1, account).step())
        return 401;
    if (length > quota.int64(0) - filerecords::used_space(*db, account))
        return 413;
    Stmt insert(*db,
                "INSERT INTO uploads(area, key, account_id, length, digest, touched_at, generation) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, area).bind(2, key).bind(3, account).bind(4, length).bind(6, int64_t(std::time(nullptr)));
    insert.bind(7, generation);
    if (digest.empty())
        insert.bind_null(5);
    else
        insert.bind(5, digest);
    if (!insert.run() || !tx.commit()) {
        log_line("error: recording an upload: %s", db->error_text().c_str());
        return 500;
    }
    return 0;
}

bool FileServer::record_digest(const std::string& area, const std::string& key, const std::string& digest) {
    const Lease db = m_db.connection();
    Stmt declared(
        *db,
        "UPDATE uploads SET digest = ?3 WHERE area = ?1 AND key = ?2 AND complete = 0 AND digest IS NULL");
    return declared.bind(1, area).bind(2, key).bind(3, digest).run() && db->changes() == 1;
}

void FileServer::touch(const std::string& area, const std::string& key) {
    const Lease db = m_db.connection();
    Stmt touched(*db, "UPDATE uploads SET touched_at = ?3 WHERE area = ?1 AND key = ?2");
    touched.bind(1, area).bind(2, key).bind(3, int64_t(std::time(nullptr))).run();
}

void FileServer::discard_unnamed(int64_t account, const std::vector<std::string>& keys) {
    const std::string prefix = std::to_string(account) + "-";
    for (const std::string& key : keys) {
        if (!valid_key(key) || key.compare(0, prefix.size(), prefix) != 0)
            continue;
        for (const std::string area : kFileAreas) {
            const std::string id = area + "/" + key;
            // A request writing the key keeps it; it counts until a later deletion.
            if (!claim(id))
                continue;
            bool named = false;
            {
                const Lease db = m_db.connection();
                Stmt record(*db, "SELECT 1 FROM files WHERE account_id = ?1 AND upload_key = ?2");
                named = record.bind(1, account).bind(2, key).step();
            }
            if (!named && !discard(area, key))
                log_line("error: cannot delete the upload %s", id.c_str());
            release(id);
        }
    }
}

int FileServer::remove_stale(int64_t max_age_seconds) {
    const int64_t cutoff = int64_t(std::time(nullptr)) - max_age_seconds;
    // Unfinished uploads that received nothing since the cutoff, and finished
    // ones that no file record names (the client stopped before it
    // registered the file): both would count against the account for ever.
    const std::string stale_rows =
        "touched_at <= ?1 AND (complete = 0 OR NOT EXISTS (SELECT 1 FROM files f WHERE f.account_id = "
        "uploads.account_id AND f.upload_key = uploads.key))";
    std::vector<std::pair<std::string, std::string>> stale;
    {
        const Lease db = m_db.connection();
        Stmt rows(*db, ("SELECT area, key FROM uploads WHERE " + stale_rows + " ORDER BY touched_at, key").c_str());
        rows.bind(1, cutoff);
        while (rows.step()) stale.emplace_back(rows.text(0), rows.text(1));
    }
    int removed = 0;
    for (const auto& [area, key] : stale) {
        const std::string id = area + "/" + key;
        if (!claim(id))
            continue;
        bool still_stale = false;
        {
            // Checked again under the claim: the upload may have received
            // bytes, or its file been registered, meanwhile.
            const Lease db = m_db.connection();
            Stmt row(*db, ("SELECT 1 FROM uploads WHERE area = ?2 AND key = ?3 AND " + stale_rows).c_str());
            still_stale = row.bind(1, cutoff).bind(2, area).bind(3, key).step();
        }
        // The stored bytes go first: while the store keeps them, so does the record.
        if (still_stale && valid_key(key) && discard(area, key))
            ++removed;
        release(id);
    }
    return removed;
}

std::unique_ptr<StreamDigest> FileServer::take_running_digest(const std::string& id,
                                                              const std::string& generation, int64_t stored) {
    std::lock_guard<std::mutex> lock(m_running_mutex);
    auto found = m_running.find(id);
    if (found == m_running.end())
        return nullptr;
    const RunningDigest& kept = found->second;
    std::unique_ptr<StreamDigest> digest =
        kept.generation == generation && kept.stored == stored ? std::move(found->second.digest) : nullptr;
    m_running.erase(found);
    return digest;
}

std::string FileServer::running_digest(const std::string& id, const std::string& generation, int64_t stored) {
    std::lock_guard<std::mutex> lock(m_running_mutex);
    const auto found = m_running.find(id);
    if (found == m_running.end() || found->second.generation != generation || found->second.stored != stored)
        return {};
    return found->second.digest->hex_so_far();
}

void FileServer::keep_running_digest(const std::string& id, const std::string& generation, int64_t stored,
                                     std::unique_ptr<StreamDigest> digest) {
    // A few hundred bytes each; past the bound keys lose theirs in key order,
    // not by age, and their last request reads the stored bytes again.
    constexpr size_t kMaxKept = 256;
    std::lock_guard<std::mutex> lock(m_running_mutex);
    while (m_running.size() >= kMaxKept) m_running.erase(m_running.begin());
    m_running[id] = {generation, stored, std::move(digest)};
}

bool FileServer::claim(const std::string& id, bool wait_for_finishing) {
    {
        std::unique_lock<std::mutex> lock(m_busy_mutex);
        if (wait_for_finishing) {
            m_released.wait(lock, [this, &id] {
                const auto holder = m_busy.find(id);
                return holder == m_busy.end() || !holder->second;
            });
        }
        if (!m_busy.emplace(id, false).second)
            return false;
    }
    // Other instances writing the same key hold the database's lock on it.
    bool taken = false;
    try {
        taken = m_db.try_lock(lock_key(LockClass::Upload, id));
    } catch (...) {
        forget_claim(id);
        throw;
    }
    if (!taken)
        forget_claim(id);
    return taken;
}

void FileServer::finishing(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_busy_mutex);
    m_busy[id] = true;
}

void FileServer::release(const std::string& id) {
    m_db.unlock(lock_key(LockClass::Upload, id));
    forget_claim(id);
}

void FileServer::forget_claim(const std::string& id) {
    {
        std::lock_guard<std::mutex> lock(m_busy_mutex);
        m_busy.erase(id);
    }
    m_released.notify_all();
}

void FileServer::status(const Request& req, Reply& res, const std::string& area, const std::string& key) {
    int64_t account = 0;
    if (int refused = check_owner(req, key, account))
        return plain(res, refused, "");
    Upload upload = find_upload(area, key);
    res.set("Tus-Resumable", "1.0.0");
    res.set("Cache-Control", "no-store");
    int64_t offset = offset_of(area, key, upload);
    if (upload.known && !upload.complete && offset == upload.length) {
        // Every byte came, but the request that brought the last ones ended
        // before the upload was published (the database or the store went
        // away under it). Its whole offset would tell the client the file is
        // on the server: it is published first, or the answer says why not.
        if (const int refused = publish_held(area, key, upload)) {
            if (refused == kStoreUnreachable)
                res.set("Retry-After", "2");
            return plain(res, refused, "cannot publish");
        }
        offset = offset_of(area, key, upload);
    }
    res.status = 200;
    res.set("Upload-Offset", std::to_string(offset));
    if (upload.known)
        res.set("Upload-Length", std::to_string(upload.length));
    const std::string metadata = upload_digest_metadata(upload.digest);
    if (!metadata.empty())
        res.set("Upload-Metadata", metadata);
    // Asked for: the SHA-256 of the bytes before the offset, so that a client
    // that made them again can tell they are its own before it goes on.
    if (req.header("Upload-Offset-Digest") == "sha256" && !upload.complete) {
        std::string hex = running_digest(area + "/" + key, upload.generation, offset);
        if (hex.empty())
            hex = m_store.digest({area, key, upload.length}, offset);
        const std::string value = upload_digest_metadata(hex);
        if (!value.empty())
            res.set("Upload-Offset-Digest", value);
    }
}

void FileServer::append(const Request& req, Body& body, Reply& res, const std::string& area,
                        const std::string& key) {
    // Refusals leave the body unread: short ones are dropped, long ones end the connection.
    auto refuse = [&](int status, const char* text) { plain(res, status, text); };
    int64_t account = 0;
    if (int refused = check_owner(req, key, account))
        return refuse(refused, refused == 401 ? "unauthorized" : refused == 403 ? "forbidden" : "bad key");
    int64_t offset = 0, length = 0;
    if (!field_number(req.header("Upload-Offset"), offset) ||
        !field_number(req.header("Upload-Length"), length))
        return refuse(400, "Upload-Offset and Upload-Length required");
    if (length > kMaxFileBytes)
        return refuse(400, "Upload-Length larger than the largest file allowed");
    if (req.header("Content-Type") != "application/offset+octet-stream")
        return refuse(415, "application/offset+octet-stream required");
    // The stored bytes are the body's bytes: nothing is decoded on the way.
    if (req.has("Content-Encoding") && req.header("Content-Encoding") != "identity")
        return refuse(415, "the body must not be encoded");
    std::string declared;
    const std::string metadata = req.header("Upload-Metadata");
    bool follows = false;
    if (!parse_upload_metadata(metadata, declared, follows))
        return refuse(400, "Upload-Metadata: sha256 needs the Base64 of 32 bytes");

    const std::string id = area + "/" + key;
    if (!claim(id, true)) {
        res.set("Upload-Offset", std::to_string(offset_of(area, key, find_upload(area, key))));
        return refuse(409, "upload in progress");
    }
    std::shared_ptr<void> guard(nullptr, [this, id](void*) { release(id); });

    Upload upload = find_upload(area, key);
    if (upload.known && upload.length != length)
        return refuse(400, "Upload-Length differs from the first request");
    // Bytes of another file are never continued: the client deletes them first.
    // An unfinished upload that declared nothing yet takes the first digest
    // declared (a file sent while it is still being written knows its digest
    // only at the end); every stored byte is checked against it on completion.
    const bool declares_late = upload.known && !upload.complete && upload.digest.empty() && !declared.empty();
    if (upload.known && !declared.empty() && declared != upload.digest && !declares_late) {
        res.set("Upload-Offset", std::to_string(offset_of(area, key, upload)));
        return refuse(409, "another file is stored under this key");
    }
    if (!upload.known) {
        std::string generation;
        if (int refused = begin_upload(area, key, account, length, declared, generation))
            return refuse(refused, refused == 413 ? "larger than the account's free storage"
                                                  : "cannot record the upload");
        upload = {true, length, false, declared, generation};
    }
    const int64_t current = offset_of(area, key, upload);
    res.set("Tus-Resumable", "1.0.0");
    if (offset != current) {
        res.set("Upload-Offset", std::to_string(current));
        return refuse(409, "offset mismatch");
    }
    if (declares_late) {
        if (!record_digest(area, key, declared))
            return refuse(500, "cannot record the upload");
        upload.digest = declared;
    }
    if (upload.complete) {
        res.set("Upload-Offset", std::to_string(current));
        char one = 0;
        if (body.read(&one, 1) != 0 || !body.complete()) {
            plain(res, 413, "body longer than the remaining upload");
            res.close = true;
            return;
        }
        res.status = 204;
        return;
    }
    const int64_t room = length - current;
    const int64_t announced = body.announced();
    if (announced > room)
        return refuse(413, "body longer than the remaining upload");

    // Taken out whether it is used or not: this request changes the stored bytes.
    std::unique_ptr<StreamDigest> digest = take_running_digest(id, upload.generation, current);
    // Bytes are digested as they arrive when a digest is declared or announced
    // and this request goes on from a digest kept from the last one, or from
    // the first byte. Otherwise publishing reads the stored bytes when needed:
    // a request never waits on such a read before its body.
    const bool digest_here =
        !m_store.carries_digest() && (!upload.digest.empty() || follows) && (digest || current == 0);
    if (digest_here && !digest)
        digest = std::make_unique<StreamDigest>();
    const StoredUpload stored{area, key, length};
    int store_status = 0;
    std::unique_ptr<StoreWrite> sink =
        m_store.append(stored, current, digest_here ? digest.get() : nullptr, store_status);
    if (!sink)
        return refuse(store_status,
                      store_status == kStoreUnreachable ? "storage unavailable" : "cannot write");
    // Bytes are kept as they arrive, so an interrupted request leaves what came.
    // A body of a known length goes from the socket to the store's file (or
    // its blocks) as it comes; chunks are decoded first.
    const int64_t wanted = announced >= 0 ? announced : room;
    int64_t written = sink->receive(body, wanted);
    bool overflow = false, write_error = false;
    if (written < wanted && !body.ended() && !body.complete())
        write_error = true;
    // A chunked body longer than the room left.
    if (announced < 0 && written == room && !body.complete()) {
        char one = 0;
        overflow = body.read(&one, 1) != 0;
        write_error = write_error || (!overflow && !body.complete() && !body.ended());
    }
    finishing(id);
    store_status = sink->finish();
    sink.reset();
    write_error = write_error || store_status != 0;
    if (write_error && store_status == 0)
        store_status = kStoreFailed;

    const int64_t now_at = current + written;
    // After a failed write only the store knows how much of the taken body it holds.
    res.set("Upload-Offset", std::to_string(write_error ? offset_of(area, key, upload) : now_at));
    touch(area, key);
    if (write_error || overflow) {
        if (write_error)
            plain(res, store_status,
                  store_status == kStoreUnreachable ? "storage unavailable" : "cannot write");
        else
            plain(res, 413, "body longer than the remaining upload");
        // The rest of the body was not read.
        res.close = true;
        return;
    }
    if (now_at < length && digest_here)
        keep_running_digest(id, upload.generation, now_at, std::move(digest));
    // A body that ended before its announced length (the sender went silent
    // or away) keeps what came, but its connection goes: bytes the sender may
    // still send must not be read as the next request.
    if (!body.complete()) {
        plain(res, 400, "body ended before its announced length");
        res.close = true;
        return;
    }
    if (now_at == length) {
        if (int refused = publish(area, key, upload, digest_here ? digest->hex() : std::string())) {
            if (refused == kDigestMismatch) {
                res.set("Upload-Offset", "0");
                return plain(res, refused, "the stored bytes do not match the declared sha256");
            }
            return plain(res, refused, "cannot publish");
        }
    }
    res.status = 204;
}

int FileServer::publish_held(const std::string& area, const std::string& key, Upload& upload) {
    const std::string id = area + "/" + key;
    // A request that is publishing it is waited for; one of another instance
    // holds the key, and the client asks again.
    if (!claim(id, true))
        return kStoreUnreachable;
    std::shared_ptr<void> guard(nullptr, [this, id](void*) { release(id); });
    upload = find_upload(area, key);
    if (!upload.known || upload.complete || offset_of(area, key, upload) != upload.length)
        return 0;
    const int refused = publish(area, key, upload, std::string());
    if (refused == kDigestMismatch) {
        // Nothing of it is kept: the client starts the file over.
        upload = find_upload(area, key);
        return 0;
    }
    if (refused == 0)
        upload.complete = true;
    return refused;
}

int FileServer::publish(const std::string& area, const std::string& key, const Upload& upload,
                        const std::string& stream_digest) {
    const StoredUpload stored{area, key, upload.length};
    if (!upload.digest.empty()) {
        const std::string found =
            stream_digest.empty() ? m_store.digest(stored, upload.length) : stream_digest;
        if (found.empty())
            return 500;
        // Nothing of a mismatched file is kept: the client starts it over.
        if (found != upload.digest)
            return discard(area, key) ? kDigestMismatch : 500;
    }
    if (const int refused = m_store.publish(stored))
        return refused;
    const Lease db = m_db.connection();
    Stmt done(*db, "UPDATE uploads SET complete = 1 WHERE area = ?1 AND key = ?2");
    if (!done.bind(1, area).bind(2, key).run()) {
        // Unrecorded, the file would be neither served as finished nor ever removed:
        // it goes back to waiting for its last request.
        log_line("error: recording a finished upload: %s", db->error_text().c_str());
        m_store.unpublish(stored);
        return 500;
    }
    return 0;
}

bool FileServer::discard(const std::string& area, const std::string& key) {
    take_running_digest(area + "/" + key, {}, -1);
    if (!m_store.remove(area, key))
        return false;
    const Lease db = m_db.connection();
    Stmt gone(*db, "DELETE FROM uploads WHERE area = ?1 AND key = ?2");
    return gone.bind(1, area).bind(2, key).run();
}

void FileServer::remove(const Request& req, Reply& res, const std::string& area, const std::string& key) {
    int64_t account = 0;
    if (int refused = check_owner(req, key, account))
        return plain(res, refused, "");
    const std::string id = area + "/" + key;
    if (!claim(id))
        return plain(res, 409, "upload in progress");
    std::shared_ptr<void> guard(nullptr, [this, id](void*) { release(id); });
    if (!discard(area, key))
        return plain(res, 500, "cannot delete");
    res.status = 204;
}

void FileServer::download(const Request& req, Reply& res, const std::string& area, const std::string& key) {
    served_apart(res);
    if (!valid_key(key))
        return plain(res, 400, "bad key");
    const int64_t size = m_store.size(area, key);
    if (size == -kStoreUnreachable)
        return plain(res, 503, "storage unavailable");
    if (size < 0)
        return plain(res, 404, "not found");
    int64_t first = 0, last = size - 1;
    const RangeAsked asked =
        req.has("Range") ? single_range(req.header("Range"), size, first, last) : RangeAsked::Whole;
    const bool ranged = asked == RangeAsked::One;
    res.set("Accept-Ranges", "bytes");
    if (asked == RangeAsked::Malformed || asked == RangeAsked::Unsatisfiable) {
        res.status = 416;
        if (asked == RangeAsked::Unsatisfiable)
            res.set("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (size == 0) {
        res.status = 200;
        res.content("", mime_type(key));
        return;
    }
    res.status = ranged ? 206 : 200;
    if (ranged)
        res.set("Content-Range",
                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    const int64_t count = last - first + 1;
    if (req.method == "HEAD") {
        res.set("Content-Type", mime_type(key));
        res.stream = [](const ReplyWriter&) { return true; };
        res.length = count;
        return;
    }
    // A file on this machine goes from the page cache to the connection in the kernel.
    const int file = m_store.open_file(area, key);
    if (file >= 0)
        return res.send_file(file, first, count, mime_type(key));
    // Elsewhere the store streams the range to the connection as it reads.
    res.set("Content-Type", mime_type(key));
    res.length = count;
    res.stream = [this, area, key, first, count](const ReplyWriter& write) {
        return m_store.read(area, key, first, count, write);
    };
}

void FileServer::install(HttpServer& server) {
    for (const std::string area : kFileAreas) {
        const std::string prefix = "/" + area + "/";
        auto key_of = [prefix](const Request& req) { return req.path.substr(prefix.size()); };
        // HEAD with a token asks for the upload offset; without one it is a
        // public look at the stored file.
        server.add({"GET", prefix, true, HttpServer::BodyUse::Drop, 0, nullptr,
                    [this, area, key_of](const Request& req, Body&, Reply& res) {
                        if (req.method == "HEAD" && req.has("Authorization"))
                            status(req, res, area, key_of(req));
                        else
                            download(req, res, area, key_of(req));
                    }});
        server.add({"PATCH", prefix, true, HttpServer::BodyUse::Stream, 0, nullptr,
                    [this, area, key_of](const Request& req, Body& body, Reply& res) {
                        append(req, body, res, area, key_of(req));
                    }});
        server.add({"DELETE", prefix, true, HttpServer::BodyUse::Drop, 0, nullptr,
                    [this, area, key_of](const Request& req, Body&, Reply& res) {
                        remove(req, res, area, key_of(req));
                    }});
    }
}

}  // namespace utoserver
