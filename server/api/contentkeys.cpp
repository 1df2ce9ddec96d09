#include "contentkeys.h"
#include <ctime>
#include <utility>
#include <vector>
#include "auth.h"
#include "jsonutil.h"
#include "log.h"
#include "records.h"

namespace utoserver::contentkeys {

namespace {

// The version of the protected format the keys are made for.
const int64_t kVideoVersion = 2001;

// What a sealed key is bound to: a sealed key moved to another row opens nothing.
std::string row_of(int64_t account, const std::string& video) {
    return std::to_string(account) + "/" + video;
}

}  // namespace

std::optional<std::string> stored_key(Connection& db, const KeySeal& seal, int64_t account,
                                      const std::string& video) {
    Stmt read(db, "SELECT crypt_key FROM content_keys WHERE account_id = ?1 AND video_uuid = ?2");
    if (!read.bind(1, account).bind(2, video).step())
        return std::nullopt;
    return seal.open(read.text(0), row_of(account, video));
}

Status content_key(Connection& db, const KeySeal& seal, int64_t account, const Json::Value& request,
                   Json::Value& reply) {
    const std::string video = json::text(request, "video_uuid").value_or("");
    if (!records::valid_uuid(video))
        return fail(400, "视频标识无效");
    const std::string row = row_of(account, video);
    // A stored key never changes, so each statement may stand alone: a key
    // asked for again costs one trip to the database, and of two callers that
    // make the first key at once, both read the one that was stored.
    bool unopened = false;
    const auto stored = [&] {
        Stmt read(
            db,
            "SELECT crypt_key, video_version FROM content_keys WHERE account_id = ?1 AND video_uuid = ?2");
        if (!read.bind(1, account).bind(2, video).step())
            return false;
        const std::optional<std::string> key = seal.open(read.text(0), row);
        unopened = !key;
        if (key) {
            reply["crypt_key"] = *key;
            reply["video_version"] = Json::Int64(read.int64(1));
        }
        return true;
    };
    if (stored())
        return unopened ? internal_error("a content key opens under no server key given") : Status{};
    const std::string key = auth::random_hex(32);
    const std::string sealed = key.empty() ? std::string() : seal.seal(key, row);
    if (sealed.empty())
        return internal_error("no random bytes for a content key");
    Stmt make(db,
              "INSERT INTO content_keys(account_id, video_uuid, crypt_key, video_version, created_at) "
              "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(account_id, video_uuid) DO NOTHING");
    if (!make.bind(1, account)
             .bind(2, video)
             .bind(3, sealed)
             .bind(4, kVideoVersion)
             .bind(5, int64_t(std::time(nullptr)))
             .run())
        return internal_error("saving a content key: " + db.error_text());
    if (!stored() || unopened)
        return internal_error("reading a content key: " + db.error_text());
    return {};
}

int seal_stored(Database& db, const KeySeal& seal, std::string& error) {
    struct Row {
        int64_t account;
        std::string video, stored;
    };
    std::vector<Row> rows;
    {
        const Lease connection = db.connection();
        Stmt read(*connection,
                  "SELECT account_id, video_uuid, crypt_key FROM content_keys WHERE substr(crypt_key, 1, ?1) "
                  "<> ?2");
        read.bind(1, int64_t(seal.prefix().size())).bind(2, seal.prefix());
        while (read.step()) rows.push_back({read.int64(0), read.text(1), read.text(2)});
    }
    int sealed = 0;
    for (const Row& row : rows) {
        const std::string bound = row_of(row.account, row.video);
        const std::optional<std::string> key = seal.open(row.stored, bound);
        if (!key) {
            error = "a content key (account " + std::to_string(row.account) +
                    ") is sealed under a key not given: add it with --old-key-file";
            return -1;
        }
        const std::string again = seal.seal(*key, bound);
        if (again.empty()) {
            error = "no random bytes to seal a content key";
            return -1;
        }
        // Only the text read is replaced: an instance sealing the same row at
        // once leaves the other's.
        const Lease connection = db.connection();
        Stmt update(*connection,
                    "UPDATE content_keys SET crypt_key = ?1 WHERE account_id = ?2 AND video_uuid = ?3 AND "
                    "crypt_key = ?4");
        if (!update.bind(1, again).bind(2, row.account).bind(3, row.video).bind(4, row.stored).run()) {
            error = "sealing a content key: " + connection->error_text();
            return -1;
        }
        sealed += connection->changes() > 0;
    }
    return sealed;
}

}  // namespace utoserver::contentkeys
