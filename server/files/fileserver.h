#pragma once
// The bandwidth file server: resumable uploads (HEAD for the offset, PATCH to
// append from it, DELETE to drop what a key holds) for the owner of a key,
// public downloads with Range. An upload that declares its file's SHA-256 is
// published only when the stored bytes match it.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "accounts.h"
#include "database.h"
#include "filestore.h"
#include "httpserver.h"
#include "uploaddigest.h"

namespace utoserver {

// Object keys: letters, digits, ".", "_" and "-"; no leading dot, no "..".
bool valid_key(const std::string& key);

class FileServer {
public:
    FileServer(Database& db, Accounts& accounts, FileStore& store)
        : m_db(db), m_accounts(accounts), m_store(store) {}
    bool prepare(std::string& error);
    void install(HttpServer& server);
    // Removes the account's stored or unfinished uploads under these keys that
    // no file record of the account names; keys of other accounts are left alone.
    void discard_unnamed(int64_t account, const std::vector<std::string>& keys);
    // Removes unfinished uploads that received nothing for `max_age_seconds`,
    // and finished ones that no file record has named for as long; returns how
    // many went.
    int remove_stale(int64_t max_age_seconds);

private:
    struct Upload {
        bool known = false;
        int64_t length = 0;
        bool complete = false;
        std::string digest;      // SHA-256 hex declared by the first request that declared one; empty: none
        std::string generation;  // new each time the key starts over
    };
    struct RunningDigest {
        std::string generation;
        int64_t stored = 0;
        std::unique_ptr<StreamDigest> digest;
    };

    // 0 when the request may write the key, else the HTTP status that refuses it.
    int check_owner(const Request& req, const std::string& key, int64_t& account);
    Upload find_upload(const std::string& area, const std::string& key);
    int64_t offset_of(const std::string& area, const std::string& key, const Upload& upload);
    void status(const Request& req, Reply& res, const std::string& area, const std::string& key);
    void append(const Request& req, Body& body, Reply& res, const std::string& area, const std::string& key);
    void download(const Request& req, Reply& res, const std::string& area, const std::string& key);
    void remove(const Request& req, Reply& res, const std::string& area, const std::string& key);
    // Removes the stored bytes and the record of a key; false when a file stays.
    bool discard(const std::string& area, const std::string& key);
    // Publishes an upload that holds all its bytes but was left unpublished,
    // and reads it again into `upload`; the HTTP status that refuses it
    // otherwise (0: published, or discarded for a mismatched digest).
    int publish_held(const std::string& area, const std::string& key, Upload& upload);
    // Publishes a finished upload once its bytes match the declared digest;
    // the HTTP status that refuses it otherwise (0: published).
    int publish(const std::string& area, const std::string& key, const Upload& upload,
                const std::string& stream_digest);
    // Records a new upload unless its length passes the account's free
    // storage; the caller holds no database lock. 0 or the refusing status.
    int begin_upload(const std::string& area, const std::string& key, int64_t account, int64_t length,
                     const std::string& digest, std::string& generation);
    // Fixes the digest of an unfinished upload that had none; false otherwise.
    bool record_digest(const std::string& area, const std::string& key, const std::string& digest);
    // The digest of an upload's stored bytes as far as they go, kept between
    // requests so that the last one need not read them all again. Taken out
    // by every request that writes to the key; put back by one that digested
    // its bytes. Refused requests leave it: they change nothing stored. Only
    // this process knows it: it counts only for the same generation of the
    // upload at the same offset, so that bytes another instance appended, or
    // a new upload under the key, make the last request read the stored
    // bytes again instead.
    std::unique_ptr<StreamDigest> take_running_digest(const std::string& id, const std::string& generation,
                                                      int64_t stored);
    void keep_running_digest(const std::string& id, const std::string& generation, int64_t stored,
                             std::unique_ptr<StreamDigest> digest);
    // The hex of the kept digest when it is of these bytes, which stay kept; empty otherwise.
    std::string running_digest(const std::string& id, const std::string& generation, int64_t stored);
    // Notes that the upload received bytes now.
    void touch(const std::string& area, const std::string& key);
    // One request at a time writes a key, over all instances; it claims the
    // key first. A request refused a claim gets 409, except an upload request
    // meeting one of this instance that has stopped reading its body: that one
    // waits for it to let go. The offset such a request leaves is already
    // visible, and a client resuming from it at once must not be refused (only
    // local work is left: no peer holds it up).
    bool claim(const std::string& id, bool wait_for_finishing = false);
    // Marks the claim as past reading its body; call before its last bytes are written.
    void finishing(const std::string& id);
    void release(const std::string& id);
    void forget_claim(const std::string& id);

    Database& m_db;
    Accounts& m_accounts;
    FileStore& m_store;
    std::mutex m_running_mutex;
    std::map<std::string, RunningDigest> m_running;
    std::mutex m_busy_mutex;
    std::condition_variable m_released;
    std::map<std::string, bool> m_busy;  // key -> past reading its body
};

}  // namespace utoserver
