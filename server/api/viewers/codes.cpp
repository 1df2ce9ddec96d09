/*
 * Makes access codes, finds and redeems them, and lists or revokes them for the account that owns
 * them. The table holds only digests: make stores the digest of a code without dashes, and
 * normal_form brings typed text to that same form, so that its digest is what find looks up. A
 * code's state lies in two times, redeemed_at and revoked_at, both 0 while it is unused. Take and
 * revoke each demand that both are still 0, so a code never becomes redeemed and revoked at once.
 */
#include "codes.h"
#include <openssl/rand.h>
#include "auth.h"
#include "log.h"
#include "students.h"

namespace utoserver::viewers {

namespace {

// Digits and capitals without 0, O, 1, I and L, which read alike.
const char kAlphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
// Less one for the closing NUL, which leaves 31 letters; the bound of 248 in random_code is 8
// times this and must change with the alphabet.
const int kAlphabetSize = sizeof kAlphabet - 1;
const size_t kCodeLength = 20;
const size_t kGroup = 5;

// A code in clear, drawn evenly from the alphabet; empty when no random bytes came.
std::string random_code() {
    std::string code;
    unsigned char pool[64];
    // One pool is enough unless 45 or more of its 64 bytes are 248 or above; then another is
    // drawn.
    while (code.size() < kCodeLength) {
        if (RAND_bytes(pool, sizeof pool) != 1)
            return {};
        for (unsigned char byte : pool) {
            // 248 is the largest multiple of the alphabet's size below 256: no letter comes more often.
            if (byte < 248 && code.size() < kCodeLength)
                code += kAlphabet[byte % kAlphabetSize];
        }
    }
    return code;
}

// For reading only: 20 letters become 23 characters with three dashes. The digest is taken without
// them.
std::string grouped(const std::string& code) {
    std::string out;
    for (size_t i = 0; i < code.size(); ++i)
        out += (i > 0 && i % kGroup == 0 ? "-" : "") + std::string(1, code[i]);
    return out;
}

}  // namespace

// Judges the numbers and the note only; whether the node may be named is for check_grantable. The
// upper bound on the count also bounds the inserts that make runs one by one.
Status check_batch(const Batch& batch) {
    if (batch.count < 1 || batch.count > 1000)
        return fail(400, "一批授权码的数量应为1到1000");
    if (batch.days < 1 || batch.days > 3650)
        return fail(400, "有效天数应为1到3650");
    if (batch.device_limit < 1 || batch.device_limit > 20)
        return fail(400, "设备上限应为1到20");
    if (batch.note.size() > 200)
        return fail(400, "备注最多200个字节");
    return {};
}

// "23456-789ab cdefg-hjkmn" becomes "23456789ABCDEFGHJKMN". Dashes and blanks are skipped wherever
// they stand, so a viewer need not keep to the groups.
std::string normal_form(const std::string& typed) {
    std::string code;
    for (char c : typed) {
        if (c == '-' || c == ' ' || c == '\t')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // A letter left out of the alphabet, such as O or 1, makes the whole code invalid instead
        // of being read as its look-alike. A 21st letter ends the loop at once, however long the
        // text is.
        if (std::string(kAlphabet).find(c) == std::string::npos || code.size() >= kCodeLength)
            return {};
        code += c;
    }
    return code.size() == kCodeLength ? code : std::string();
}

// Expects the output of normal_form or random_code: a dash or a small letter would give another
// digest. Changing the prefix would leave the codes already stored impossible to find.
std::string digest(const std::string& normal) {
    return auth::sha256_hex("access code " + normal);
}

// Opens no transaction of its own: when a later code fails, the batch and the codes before it are
// undone only if the caller's transaction rolls back. `codes` may then be partly filled and must
// not be handed out.
Status make(Connection& db, int64_t account, const Batch& batch, int64_t& id,
            std::vector<std::string>& codes) {
    if (Status s = check_batch(batch); !s.ok())
        return s;
    Stmt insert(
        db,
        "INSERT INTO code_batches(account_id, node_uuid, count, days, device_limit, note, created_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
    insert.bind(1, account).bind(2, batch.node).bind(3, batch.count).bind(4, batch.days);
    insert.bind(5, batch.device_limit).bind(6, batch.note).bind(7, now());
    if (!insert.step())
        return internal_error("saving a batch of codes: " + db.error_text());
    id = insert.int64(0);
    codes.clear();
    for (int64_t serial = 1; serial <= batch.count; ++serial) {
        const std::string code = random_code();
        if (code.empty())
            return internal_error("no random bytes for an access code");
        // 99 random bits: two codes alike would be a broken generator, which the unique digest refuses.
        Stmt add(db,
                 "INSERT INTO access_codes(account_id, batch_id, serial, code_hash) VALUES(?1, ?2, ?3, ?4)");
        if (!add.bind(1, account).bind(2, id).bind(3, serial).bind(4, digest(code)).run_last())
            return internal_error("saving an access code: " + db.error_text());
        // The clear code leaves through this list alone; the row above got its digest.
        codes.push_back(grouped(code));
    }
    return {};
}

// Reading claims nothing: two viewers may both be given the same code here, and take decides
// between them.
Status find(Connection& db, const std::string& code_digest, Redeemable& code) {
    Stmt row(
        db,
        "SELECT c.id, c.account_id, b.node_uuid, b.days, b.device_limit, c.redeemed_at, c.revoked_at FROM "
        "access_codes c JOIN code_batches b ON b.id = c.batch_id WHERE c.code_hash = ?1");
    // Revoked is tested before used, and answers just as an unknown code does.
    if (!row.bind(1, code_digest).step() || row.int64(6) != 0)
        return fail(404, "授权码不正确或已作废，请核对后重新输入");
    if (row.int64(5) != 0)
        return fail(409, "这个授权码已经使用过了");
    code = {row.int64(0), row.int64(1), row.text(2), row.int64(3), row.int64(4)};
    return {};
}

Status take(Connection& db, const Redeemable& code, int64_t viewer) {
    // The row is locked by the first to take it; whoever comes second reads it again and finds it used.
    Stmt update(
        db,
        "UPDATE access_codes SET redeemed_by = ?2, redeemed_at = ?3 WHERE id = ?1 AND redeemed_at = 0 AND "
        "revoked_at = 0");
    if (!update.bind(1, code.id).bind(2, viewer).bind(3, now()).run())
        return internal_error("redeeming a code: " + db.error_text());
    // An update that matches no row still runs without error, so the count of changed rows tells
    // whether this viewer got the code.
    return db.changes() == 1 ? Status{} : fail(409, "这个授权码已经使用过了");
}

// The two counts never overlap, so a batch of 100 with 30 redeemed and 20 revoked has 50 codes
// left. The left join keeps a batch whose node is gone, with an empty name.
Json::Value batches(Connection& db, int64_t account) {
    Stmt rows(db,
              "SELECT b.id, b.node_uuid, COALESCE(n.name, ''), b.count, b.days, b.device_limit, b.note, "
              "b.created_at, "
              "(SELECT COUNT(*) FROM access_codes c WHERE c.batch_id = b.id AND c.redeemed_at <> 0), "
              "(SELECT COUNT(*) FROM access_codes c WHERE c.batch_id = b.id AND c.revoked_at <> 0) "
              "FROM code_batches b LEFT JOIN nodes n ON n.account_id = b.account_id AND n.uuid = b.node_uuid "
              "WHERE b.account_id = ?1 ORDER BY b.id DESC");
    rows.bind(1, account);
    Json::Value out(Json::arrayValue);
    while (rows.step()) {
        Json::Value batch;
        batch["id"] = Json::Int64(rows.int64(0));
        batch["node_uuid"] = rows.text(1);
        batch["node_name"] = rows.text(2);
        batch["count"] = Json::Int64(rows.int64(3));
        batch["days"] = Json::Int64(rows.int64(4));
        batch["device_limit"] = Json::Int64(rows.int64(5));
        batch["note"] = rows.text(6);
        batch["created_at"] = Json::Int64(rows.int64(7));
        batch["redeemed"] = Json::Int64(rows.int64(8));
        batch["revoked"] = Json::Int64(rows.int64(9));
        out.append(batch);
    }
    return out;
}

Status codes_of(Connection& db, int64_t account, int64_t batch, Json::Value& out) {
    // The query for the codes below asks by batch alone, so this check is what keeps one account
    // from reading another's.
    Stmt exists(db, "SELECT 1 FROM code_batches WHERE id = ?1 AND account_id = ?2");
    if (!exists.bind(1, batch).bind(2, account).step())
        return fail(404, "这批授权码不存在");
    // An unused code has no viewer to join; the left join keeps it, with empty names.
    Stmt rows(db,
              "SELECT c.id, c.serial, c.redeemed_at, c.revoked_at, c.redeemed_by, COALESCE(v.name, ''), "
              "COALESCE(v.display_name, '') FROM access_codes c LEFT JOIN viewers v ON v.id = c.redeemed_by "
              "WHERE c.batch_id = ?1 ORDER BY c.serial");
    rows.bind(1, batch);
    out = Json::Value(Json::arrayValue);
    while (rows.step()) {
        Json::Value code;
        code["id"] = Json::Int64(rows.int64(0));
        code["serial"] = Json::Int64(rows.int64(1));
        code["state"] = rows.int64(2) != 0 ? "redeemed" : rows.int64(3) != 0 ? "revoked" : "unused";
        code["redeemed_at"] = Json::Int64(rows.int64(2));
        code["revoked_at"] = Json::Int64(rows.int64(3));
        code["viewer_id"] = Json::Int64(rows.int64(4));
        code["viewer_name"] = rows.text(5);
        code["viewer_display_name"] = rows.text(6);
        out.append(code);
    }
    return {};
}

Status revoke(Connection& db, int64_t account, int64_t batch, int64_t code, int64_t& revoked) {
    // Exactly one of the two must be given: both zero or both set is refused.
    if ((batch == 0) == (code == 0))
        return fail(400, "请指定一批授权码或一个授权码");
    // Only unused codes match, so revoking a batch leaves its redeemed codes, and the grants made
    // from them, as they are.
    Stmt update(
        db, code != 0 ? "UPDATE access_codes SET revoked_at = ?3 WHERE id = ?2 AND account_id = ?1 AND "
                        "redeemed_at = 0 AND revoked_at = 0"
                      : "UPDATE access_codes SET revoked_at = ?3 WHERE batch_id = ?2 AND account_id = ?1 AND "
                        "redeemed_at = 0 AND revoked_at = 0");
    if (!update.bind(1, account).bind(2, code != 0 ? code : batch).bind(3, now()).run())
        return internal_error("revoking codes: " + db.error_text());
    revoked = db.changes();
    // Of 10 codes with 3 used, the first call revokes 7; a second finds 0, which is still a
    // success as long as the batch is the account's.
    if (revoked > 0)
        return {};
    // Nothing left to revoke, or nothing of this account's by that number.
    Stmt exists(db, code != 0 ? "SELECT 1 FROM access_codes WHERE id = ?2 AND account_id = ?1"
                              : "SELECT 1 FROM code_batches WHERE id = ?2 AND account_id = ?1");
    if (!exists.bind(1, account).bind(2, code != 0 ? code : batch).step())
        return fail(404, code != 0 ? "授权码不存在" : "这批授权码不存在");
    return {};
}

}  // namespace utoserver::viewers
