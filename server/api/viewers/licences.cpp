#include "licences.h"
#include <algorithm>
#include <vector>
#include "auth.h"
#include "base64.h"
#include "bounds.h"
#include "contentkeys.h"
#include "csv.h"
#include "jsonutil.h"
#include "licencewrap.h"
#include "log.h"
#include "records.h"
#include "students.h"
#include "viewersettings.h"
#include "writequeue.h"

namespace utoserver::viewers {

namespace {

const char* const kScheme = "P-256 HKDF-SHA-256 AES-256-GCM v1";
const size_t kMaxLabel = 64;

// Why a licence was refused: the word kept in the records, and what the viewer reads.
struct Refusal {
    const char* reason = nullptr;  // null: not refused
    Status status;
};

Refusal refused(const char* reason, int http, std::string message) {
    return {reason, fail(http, std::move(message))};
}

// The message of a reason the records keep, for a licence ended by it.
Refusal refusal_of(const std::string& reason, int64_t expired_at = 0) {
    if (reason == "viewer_disabled")
        return refused("viewer_disabled", 403, "该学员帐号已停用，请联系课程发布者");
    if (reason == "no_video")
        return refused("no_video", 404, "视频不存在");
    if (reason == "revoked")
        return refused("revoked", 403, "你观看这门课程的权限已被课程发布者收回，请联系课程发布者");
    if (reason == "expired")
        return refused(
            "expired", 403,
            (expired_at > 0 ? "你观看这门课程的权限已于 " + csv::time_text(expired_at).substr(0, 10) + " 到期"
                            : std::string("你观看这门课程的权限已到期")) +
                "，请联系课程发布者续期");
    if (reason == "not_granted")
        return refused("not_granted", 403, "你还没有这门课程的观看权限，请使用授权码开通或联系课程发布者");
    if (reason == "device_limit")
        return refused("device_limit", 403, "已达到设备上限，请联系课程发布者");
    if (reason == "device_removed")
        return refused("device_removed", 403, "这台设备已被课程发布者移除，请联系课程发布者");
    if (reason == "taken_over")
        return refused("taken_over", 409, "该账号正在其他设备上播放");
    if (reason == "no_key")
        return refused("no_key", 404, "视频尚未加密，暂时不能播放");
    if (reason == "licence_expired")
        return refused("licence_expired", 410, "播放许可已过期，请重新开始播放");
    if (reason == "wrong_device")
        return refused("wrong_device", 403, "播放许可属于另一台设备，请重新开始播放");
    return refused("no_licence", 404, "播放许可不存在，请重新开始播放");
}

// The nodes from the video's holder up to the top, ?1 the account and ?3 the video.
std::string with_path_up() {
    return "WITH RECURSIVE up(uuid, parent, category, level) AS (SELECT n.uuid, n.parent_uuid, n.category, 0 "
           "FROM "
           "nodes n JOIN files f ON f.account_id = n.account_id AND f.course_uuid = n.uuid WHERE "
           "f.account_id = ?1 "
           "AND f.uuid = ?3 AND f.file_type = 0 UNION ALL SELECT n.uuid, n.parent_uuid, n.category, up.level "
           "+ 1 "
           "FROM nodes n JOIN up ON n.uuid = up.parent WHERE n.account_id = ?1 AND up.level < " +
           std::to_string(kMaxTreeDepth) + ") ";
}

// A grant of viewer ?2 that covers the video, live at ?4. The viewer is the
// account's (its session says so), and grants are found by the viewer alone: a
// condition on the account too lets SQLite's planner take the account's index
// and read every grant of the course, as many as the course has viewers.
const char* const kLiveGrant =
    "g.viewer_id = ?2 AND g.revoked_at = 0 AND g.starts_at <= ?4 AND g.expires_at > ?4 AND g.node_uuid IN "
    "(SELECT uuid FROM up)";

// Everything the rules ask of the database about one viewer, video and device, read in one statement.
struct Facts {
    bool disabled = false;
    bool video = false;          // the account has the video
    std::string course;          // the course above it
    int64_t live_until = 0;      // the latest end of a live grant covering it; 0: none
    int64_t largest_limit = 0;   // the largest device limit of those grants
    bool default_limit = false;  // ... one of which takes the account's
    bool revoked = false;        // a revoked grant covers it
    int64_t expired_at = 0;      // the latest end of a grant that covered it
    int64_t device = 0;          // the viewer's device of this key
    bool device_removed = false;
    int64_t devices = 0;  // the viewer's devices in use
};

Facts read_facts(Connection& db, int64_t account, int64_t viewer, const std::string& video,
                 const std::string& key_hash, int64_t at) {
    static const std::string sql =
        with_path_up() +
        ", covering(expires_at, device_limit, revoked_at, starts_at) AS (SELECT expires_at, device_limit, "
        "revoked_at, "
        "starts_at FROM grants WHERE viewer_id = ?2 AND node_uuid IN (SELECT uuid FROM "
        "up)), "
        "live(expires_at, device_limit) AS (SELECT expires_at, device_limit FROM covering WHERE revoked_at = "
        "0 AND "
        "starts_at <= ?4 AND expires_at > ?4) SELECT "
        "(SELECT disabled FROM viewers WHERE id = ?2 AND account_id = ?1), "
        "(SELECT COUNT(*) FROM files WHERE account_id = ?1 AND uuid = ?3 AND file_type = 0), "
        "(SELECT uuid FROM up WHERE category = 8 ORDER BY level LIMIT 1), "
        "(SELECT MAX(expires_at) FROM live), (SELECT MAX(device_limit) FROM live), "
        "(SELECT COUNT(*) FROM live WHERE device_limit = 0), "
        "(SELECT COUNT(*) FROM covering WHERE revoked_at <> 0), "
        "(SELECT MAX(expires_at) FROM covering WHERE revoked_at = 0 AND expires_at <= ?4), "
        "(SELECT id FROM devices WHERE viewer_id = ?2 AND key_hash = ?5), "
        "(SELECT removed_at FROM devices WHERE viewer_id = ?2 AND key_hash = ?5), "
        "(SELECT COUNT(*) FROM devices WHERE viewer_id = ?2 AND removed_at = 0)";
    Stmt row(db, sql.c_str());
    Facts facts;
    if (!row.bind(1, account).bind(2, viewer).bind(3, video).bind(4, at).bind(5, key_hash).step())
        throw std::runtime_error("reading a licence's rules: " + db.error_text());
    facts.disabled = row.int64(0) != 0;
    facts.video = row.int64(1) > 0;
    facts.course = row.text(2);
    facts.live_until = row.int64(3);
    facts.largest_limit = row.int64(4);
    facts.default_limit = row.int64(5) > 0;
    facts.revoked = row.int64(6) > 0;
    facts.expired_at = row.int64(7);
    facts.device = row.int64(8);
    facts.device_removed = row.int64(9) != 0;
    facts.devices = row.int64(10);
    return facts;
}

// The first rule the facts break, in the order a viewer can mend them.
Refusal judge(const Facts& facts, const Settings& settings) {
    if (facts.disabled)
        return refusal_of("viewer_disabled");
    if (!facts.video)
        return refusal_of("no_video");
    if (facts.live_until == 0) {
        if (facts.revoked)
            return refusal_of("revoked");
        if (facts.expired_at > 0)
            return refusal_of("expired", facts.expired_at);
        return refusal_of("not_granted");
    }
    if (facts.device_removed)
        return refusal_of("device_removed");
    const int64_t limit = std::max(facts.largest_limit, facts.default_limit ? settings.device_limit : 0);
    if (facts.device == 0 && facts.devices >= limit)
        return refusal_of("device_limit");
    return {};
}

// Renewed half-way, so that a renewal delayed by a slow network still comes in time.
int64_t renew_in(int64_t remaining) {
    return std::max<int64_t>(1, remaining / 2);
}

int64_t licence_length(const Settings& settings, int64_t server_default) {
    return settings.licence_seconds > 0 ? settings.licence_seconds : server_default;
}

// A viewer's licences are given one at a time, on every instance: the count of
// streams and devices read inside is the one the write goes by.
int64_t viewer_scope(int64_t viewer) {
    return lock_key(LockClass::Viewer, std::to_string(viewer));
}

void record_refusal(Database& db, const Caller& caller, const LicenceRequest& request, int64_t device,
                    const std::string& course, const char* reason) {
    try {
        const Lease lease = db.connection();
        Stmt insert(*lease,
                    "INSERT INTO licences(account_id, viewer_id, device_id, video_uuid, course_uuid, "
                    "address, asked_at, "
                    "refused) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        insert.bind(1, caller.account).bind(2, caller.viewer).bind(3, device).bind(4, request.video);
        insert.bind(5, course).bind(6, caller.address).bind(7, now()).bind(8, std::string(reason));
        if (!insert.run())
            log_line("error: recording a refused licence: %s", lease->error_text().c_str());
    } catch (const Unavailable& e) {
        log_line("error: recording a refused licence: %s", e.what());
    }
}

// A viewer's name as the watermark shows it: its first and last two characters.
std::string masked(const std::string& name) {
    std::vector<std::string> characters;
    for (size_t i = 0; i < name.size();) {
        size_t length = 1;
        while (i + length < name.size() && (static_cast<unsigned char>(name[i + length]) & 0xC0) == 0x80)
            ++length;
        characters.push_back(name.substr(i, length));
        i += length;
    }
    const size_t shown = characters.size() > 4 ? 2 : 1;
    std::string out;
    for (size_t i = 0; i < characters.size(); ++i)
        out += i < shown || (shown == 2 && i + shown >= characters.size()) ? characters[i] : "*";
    return out;
}

Json::Value watermark(Connection& db, int64_t viewer, const Settings& settings) {
    Json::Value out;
    // The number is the part the viewer cannot choose: a name of invisible or look-alike characters still
    // leaves it.
    out["viewer_id"] = Json::Int64(viewer);
    Stmt row(db, "SELECT name, display_name FROM viewers WHERE id = ?1");
    if (row.bind(1, viewer).step()) {
        out["display_name"] = row.text(1);
        out["masked_name"] = masked(row.text(0));
    }
    out["text"] = settings.watermark_text;
    out["opacity"] = Json::Int64(settings.watermark_opacity);
    return out;
}

// The viewer's streams beyond `keep` that are still live, oldest first, end: the newest licence wins.
void end_oldest_streams(Connection& db, int64_t viewer, int64_t keep, int64_t at) {
    Stmt live(
        db,
        "SELECT id FROM licences WHERE viewer_id = ?1 AND refused = '' AND ended_at = 0 AND expires_at > ?2 "
        "ORDER BY asked_at, id");
    live.bind(1, viewer).bind(2, at);
    std::vector<int64_t> ids;
    while (live.step()) ids.push_back(live.int64(0));
    for (size_t i = 0; i + static_cast<size_t>(keep) < ids.size(); ++i) {
        Stmt stop(db, "UPDATE licences SET ended_at = ?2, ended = 'taken_over' WHERE id = ?1");
        if (!stop.bind(1, ids[i]).bind(2, at).run())
            throw std::runtime_error("ending a stream: " + db.error_text());
    }
}

}  // namespace

Status read_request(const Json::Value& body, bool renewing, LicenceRequest& request) {
    request.video = json::text(body, "video_uuid").value_or("");
    if (!records::valid_uuid(request.video))
        return fail(400, "视频标识无效");
    // A renewal only compares the key with the device's; a new licence is sealed for it.
    const std::optional<std::string> key = base64::decode(json::text(body, "device_key").value_or(""));
    if (!key || !(renewing ? licencewrap::device_key_form(*key) : licencewrap::valid_device_key(*key)))
        return fail(400, "设备密钥无效");
    request.device_key = *key;
    request.device_label = json::text(body, "device_label").value_or("").substr(0, kMaxLabel);
    if (!json::valid_utf8(request.device_label))
        request.device_label.clear();
    request.licence = json::integer(body, "licence_id").value_or(0);
    if (renewing && request.licence <= 0)
        return fail(400, "缺少播放许可编号");
    const std::optional<int64_t> seconds = json::integer(body, "seconds");
    if (body.isMember("seconds") && (!seconds || *seconds < 0 || *seconds > 86400))
        return fail(400, "观看时长无效");
    request.seconds = seconds.value_or(0);
    return {};
}

Status give(Database& db, const KeySeal& seal, const Caller& caller, const LicenceRequest& request,
            int64_t licence_seconds, Json::Value& reply) {
    const std::string key_hash = auth::sha256_hex(request.device_key);
    Refusal refusal;
    Facts facts;
    const Status status = in_transaction(db, viewer_scope(caller.viewer), [&](Connection& c) -> Status {
        const int64_t at = now();
        const Settings settings = settings_of(c, caller.account);
        facts = read_facts(c, caller.account, caller.viewer, request.video, key_hash, at);
        if ((refusal = judge(facts, settings)).reason)
            return refusal.status;
        const std::optional<std::string> content_key =
            contentkeys::stored_key(c, seal, caller.account, request.video);
        if (!content_key) {
            refusal = refusal_of("no_key");
            return refusal.status;
        }
        int64_t device = facts.device;
        if (device == 0) {
            Stmt add(c,
                     "INSERT INTO devices(account_id, viewer_id, key_hash, label, created_at, seen_at) "
                     "VALUES(?1, ?2, "
                     "?3, ?4, ?5, ?5) RETURNING id");
            if (!add.bind(1, caller.account)
                     .bind(2, caller.viewer)
                     .bind(3, key_hash)
                     .bind(4, request.device_label)
                     .bind(5, at)
                     .step())
                return internal_error("adding a device: " + c.error_text());
            device = add.int64(0);
        }
        end_oldest_streams(c, caller.viewer, settings.streams - 1, at);
        const std::optional<licencewrap::Wrapped> wrapped =
            licencewrap::wrap(request.device_key, *content_key, request.video);
        if (!wrapped)
            return internal_error("wrapping a content key");
        const int64_t length = licence_length(settings, licence_seconds);
        const int64_t expires_at = std::min(at + length, facts.live_until);
        Stmt insert(c,
                    "INSERT INTO licences(account_id, viewer_id, device_id, video_uuid, course_uuid, "
                    "address, asked_at, "
                    "expires_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING id");
        insert.bind(1, caller.account).bind(2, caller.viewer).bind(3, device).bind(4, request.video);
        insert.bind(5, facts.course).bind(6, caller.address).bind(7, at).bind(8, expires_at);
        if (!insert.step())
            return internal_error("saving a licence: " + c.error_text());
        Json::Value& licence = reply["licence"];
        licence["id"] = Json::Int64(insert.int64(0));
        licence["video_uuid"] = request.video;
        licence["expires_at"] = Json::Int64(expires_at);
        licence["seconds"] = Json::Int64(length);
        licence["renew_in"] = Json::Int64(renew_in(expires_at - at));
        Json::Value& key = licence["key"];
        key["scheme"] = kScheme;
        key["ephemeral_key"] = base64::encode(wrapped->ephemeral_key);
        key["nonce"] = base64::encode(wrapped->nonce);
        key["sealed"] = base64::encode(wrapped->sealed);
        reply["device_id"] = Json::Int64(device);
        reply["watermark"] = watermark(c, caller.viewer, settings);
        Stmt seen(c, "UPDATE devices SET seen_at = ?2 WHERE id = ?1");
        seen.bind(1, device).bind(2, at).run_last();
        return {};
    });
    if (refusal.reason)
        record_refusal(db, caller, request, facts.device, facts.course, refusal.reason);
    return status;
}

namespace {

// A licence's length: the account's where it set one, else ?8, the server's.
const std::string kLength =
    "COALESCE((SELECT licence_seconds FROM viewer_settings WHERE account_id = ?1 AND licence_seconds > 0), "
    "?8)";

// The renewal as one statement that holds every rule: a licence still live and
// not ended, of this viewer, device and video, the viewer active, the device not
// removed, a grant live. Nothing comes back when a rule fails; the careful way
// then finds which.
const std::string& renewal_sql() {
    static const std::string sql = with_path_up() +
                                   "UPDATE licences SET renewed_at = ?4, seconds = seconds + CASE WHEN ?6 > "
                                   "?4 - CASE WHEN renewed_at > 0 THEN "
                                   "renewed_at ELSE asked_at END THEN ?4 - CASE WHEN renewed_at > 0 THEN "
                                   "renewed_at ELSE asked_at END ELSE ?6 "
                                   "END, expires_at = (SELECT CASE WHEN MAX(g.expires_at) < ?4 + " +
                                   kLength + " THEN MAX(g.expires_at) ELSE ?4 + " + kLength +
                                   " END FROM grants g WHERE " + std::string(kLiveGrant) +
                                   ") WHERE id = ?7 AND viewer_id = ?2 AND account_id = ?1 AND video_uuid = "
                                   "?3 AND refused = '' AND ended_at = 0 "
                                   "AND expires_at > ?4 AND device_id = (SELECT id FROM devices WHERE "
                                   "viewer_id = ?2 AND key_hash = ?5 AND "
                                   "removed_at = 0) AND EXISTS (SELECT 1 FROM viewers WHERE id = ?2 AND "
                                   "disabled = 0) AND EXISTS (SELECT 1 FROM "
                                   "grants g WHERE " +
                                   kLiveGrant + ") RETURNING expires_at";
    return sql;
}

struct Held {
    bool known = false;
    int64_t device = 0;
    std::string course;
    std::string ended;
    int64_t expires_at = 0;
};

Held held_licence(Connection& db, const Caller& caller, const LicenceRequest& request) {
    Held held;
    Stmt row(db,
             "SELECT device_id, course_uuid, ended_at, ended, expires_at FROM licences WHERE id = ?1 AND "
             "viewer_id = "
             "?2 AND video_uuid = ?3 AND refused = ''");
    if (row.bind(1, request.licence).bind(2, caller.viewer).bind(3, request.video).step())
        held = {true, row.int64(0), row.text(1), row.int64(2) != 0 ? row.text(3) : std::string(),
                row.int64(4)};
    return held;
}

}  // namespace

Status renew(Database& db, const Caller& caller, const LicenceRequest& request, int64_t licence_seconds,
             Json::Value& reply) {
    const std::string key_hash = auth::sha256_hex(request.device_key);
    const int64_t at = now();
    {
        const Lease lease = db.connection();
        Stmt renewal(*lease, renewal_sql().c_str());
        renewal.bind(1, caller.account)
            .bind(2, caller.viewer)
            .bind(3, request.video)
            .bind(4, at)
            .bind(5, key_hash);
        renewal.bind(6, request.seconds).bind(7, request.licence).bind(8, licence_seconds);
        if (renewal.step()) {
            const int64_t expires_at = renewal.int64(0);
            Json::Value& licence = reply["licence"];
            licence["id"] = Json::Int64(request.licence);
            licence["video_uuid"] = request.video;
            licence["expires_at"] = Json::Int64(expires_at);
            licence["renew_in"] = Json::Int64(renew_in(expires_at - at));
            return {};
        }
    }
    // Refused: find the reason, record it, and end the licence by it.
    Refusal refusal;
    Held held;
    Facts facts;
    {
        const Lease lease = db.connection();
        held = held_licence(*lease, caller, request);
        facts = read_facts(*lease, caller.account, caller.viewer, request.video, key_hash, at);
        if (!held.known)
            refusal = refusal_of("no_licence");
        else if (!held.ended.empty())
            refusal = refusal_of(held.ended, facts.expired_at);
        else if (held.expires_at <= at)
            refusal = refusal_of("licence_expired");
        else if (held.device != facts.device)
            refusal = refusal_of("wrong_device");
        else
            refusal = judge(facts, settings_of(*lease, caller.account));
        if (!refusal.reason)
            return fail(503, "服务器繁忙，请稍后重试");
        if (held.known && held.ended.empty() && held.expires_at > at) {
            Stmt stop(*lease, "UPDATE licences SET ended_at = ?2, ended = ?3 WHERE id = ?1 AND ended_at = 0");
            stop.bind(1, request.licence).bind(2, at).bind(3, std::string(refusal.reason)).run();
        }
    }
    // A licence that ran out is asked for anew, which is recorded; no need to record this too.
    if (std::string(refusal.reason) != "licence_expired")
        record_refusal(db, caller, request, facts.device, held.known ? held.course : facts.course,
                       refusal.reason);
    return refusal.status;
}

Status end(Database& db, const Caller& caller, const LicenceRequest& request) {
    const Lease lease = db.connection();
    Stmt stop(
        *lease,
        "UPDATE licences SET ended_at = ?3, ended = 'closed', seconds = seconds + CASE WHEN ?4 > ?3 - CASE "
        "WHEN "
        "renewed_at > 0 THEN renewed_at ELSE asked_at END THEN ?3 - CASE WHEN renewed_at > 0 THEN renewed_at "
        "ELSE asked_at END ELSE ?4 END WHERE id = ?1 AND viewer_id = ?2 AND refused = '' AND ended_at = 0");
    if (!stop.bind(1, request.licence).bind(2, caller.viewer).bind(3, now()).bind(4, request.seconds).run())
        return internal_error("ending a licence: " + lease->error_text());
    return {};
}

Status remove_device(Connection& db, int64_t account, int64_t device) {
    Stmt remove(db,
                "UPDATE devices SET removed_at = ?3 WHERE id = ?1 AND account_id = ?2 AND removed_at = 0");
    if (!remove.bind(1, device).bind(2, account).bind(3, now()).run())
        return internal_error("removing a device: " + db.error_text());
    return db.changes() == 1 ? Status{} : fail(404, "设备不存在或已移除");
}

}  // namespace utoserver::viewers
