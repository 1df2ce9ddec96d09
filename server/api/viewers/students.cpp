/*
 * Keeps a publisher's viewers: it checks the fields of a request, stores viewers and their
 * passwords, opens and looks up their sessions, and builds the listing the publisher sees.
 * Creating a viewer runs from the form checks and the slow hash to an insert that settles name
 * clashes. Signing in runs from the stored hash through the password check to a new session, whose
 * token is later looked up by its digest. Functions that take an account put it in their SQL
 * conditions, while those that take a viewer's id alone rely on the caller having established
 * whose viewer it is. The listing reads one page through three queries that share the same search
 * condition and joins their rows in memory.
 */
#include "students.h"
#include <algorithm>
#include <map>
#include "jsonutil.h"
#include "log.h"

namespace utoserver::viewers {

namespace {

// Counted in bytes, not characters: a Chinese character usually takes three bytes in UTF-8, so 21
// of them fit.
const size_t kMaxName = 64;

// Names and display names: UTF-8 (checked when the body was read), no control
// characters (C0, DEL, and C1, which UTF-8 writes as C2 80 to C2 9F: U+0085
// is a line break), no blanks around them.
bool plain_text(const std::string& text, size_t most) {
    // Empty text passes, so callers that need a value test for it themselves. The emptiness test
    // also has to come before front() and back(), which are undefined on an empty string.
    if (text.size() > most || (!text.empty() && (text.front() == ' ' || text.back() == ' ')))
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, so
        // all Chinese text would be refused without this cast.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C2 85 is refused, but C2 A0 passes, as does C3 85, whose first byte differs.
        const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        if (c < 0x20 || c == 0x7f || c1)
            return false;
    }
    return true;
}

// The password as the pages send it: the lower-case hex MD5 digest.
bool digest_form(const std::string& digest) {
    // Upper-case hex is refused too, so a digest has a single accepted spelling.
    return digest.size() == 32 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads nine columns in a fixed order, starting at `first`. The query in list() has the viewer's
// id in column 0 and so passes 1; a change to its column order must be made here as well.
Json::Value grant_of(const Stmt& row, int first) {
    Json::Value grant;
    grant["id"] = Json::Int64(row.int64(first));
    grant["node_uuid"] = row.text(first + 1);
    grant["node_name"] = row.text(first + 2);
    grant["category"] = Json::Int64(row.int64(first + 3));
    grant["starts_at"] = Json::Int64(row.int64(first + 4));
    grant["expires_at"] = Json::Int64(row.int64(first + 5));
    grant["device_limit"] = Json::Int64(row.int64(first + 6));
    grant["revoked_at"] = Json::Int64(row.int64(first + 7));
    grant["code_id"] = Json::Int64(row.int64(first + 8));
    return grant;
}

}  // namespace

// A missing password becomes an empty string, which fails the length test and gets the 400 before
// any hashing is done.
Status read_password(const Json::Value& request, auth::PasswordHash& password) {
    const std::string digest = json::text(request, "password").value_or("");
    if (!digest_form(digest))
        return fail(400, "密码格式不正确");
    password = auth::hash_password(digest);
    // An empty hash is the sign that hashing failed; it must not reach the database as a password.
    if (password.hash.empty())
        return internal_error("no random bytes for a password salt");
    return {};
}

// The fields are filled in before they are checked, so `viewer` is fit for use only when the
// status is ok.
Status read_names(const Json::Value& request, NewViewer& viewer) {
    viewer.name = json::text(request, "name").value_or("");
    // Without this test, a display name of the wrong type would fall back to empty and then be
    // silently replaced by the name.
    if (!json::text_or_absent(request, "display_name"))
        return fail(400, "显示名称应为文字");
    viewer.display_name = json::text(request, "display_name").value_or("");
    // The minimum is in bytes as well: "a" is refused, while a single Chinese character of three
    // bytes is accepted.
    if (viewer.name.size() < 2 || !plain_text(viewer.name, kMaxName))
        return fail(400, "用户名应为2到64个字节，不含控制字符，首尾不能是空格");
    if (!plain_text(viewer.display_name, kMaxName))
        return fail(400, "显示名称最多64个字节，不含控制字符，首尾不能是空格");
    if (viewer.display_name.empty())
        viewer.display_name = viewer.name;
    return {};
}

Status read_new_viewer(const Json::Value& request, NewViewer& viewer) {
    // The names go first, so a malformed one is answered without paying for the slow hash.
    if (Status s = read_names(request, viewer); !s.ok())
        return s;
    return read_password(request, viewer.password);
}

Status create(Connection& db, int64_t account, const NewViewer& viewer, int64_t& id) {
    // Of two that choose the same name at once, one gets it and the other is told.
    Stmt insert(
        db,
        "INSERT INTO viewers(account_id, name, display_name, pwd_salt, pwd_hash, pwd_iterations, created_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(account_id, name) DO NOTHING RETURNING id");
    insert.bind(1, account).bind(2, viewer.name).bind(3, viewer.display_name).bind(4, viewer.password.salt);
    insert.bind(5, viewer.password.hash).bind(6, int64_t(viewer.password.iterations)).bind(7, now());
    // RETURNING yields a row only when the insert took place, so `id` is left untouched on a
    // conflict or an error.
    if (insert.step()) {
        id = insert.int64(0);
        return {};
    }
    // No row can mean a taken name or a failed statement. Looking the name up tells them apart:
    // found gives the 409, free means the insert failed for another reason.
    const Status free = name_free(db, account, viewer.name);
    return free.ok() ? internal_error("saving a viewer: " + db.error_text()) : free;
}

// The answer holds only for the moment it is given; create() still depends on the conflict clause
// of its insert.
Status name_free(Connection& db, int64_t account, const std::string& name) {
    Stmt taken(db, "SELECT 1 FROM viewers WHERE account_id = ?1 AND name = ?2");
    return taken.bind(1, account).bind(2, name).step() ? fail(409, "用户名已被使用，请换一个") : Status{};
}

// Another account's viewer gets the same 404 as an id that does not exist.
Status check_belongs(Connection& db, int64_t account, int64_t viewer) {
    Stmt find(db, "SELECT 1 FROM viewers WHERE id = ?1 AND account_id = ?2");
    return find.bind(1, viewer).bind(2, account).step() ? Status{} : fail(404, "学员不存在");
}

namespace {

// Reads the row count left by the update just run, so it has to be called before another statement
// changes rows on this connection.
Status changed(Connection& db) {
    return db.changes() == 0 ? fail(404, "学员不存在") : Status{};
}

}  // namespace

Status set_password(Connection& db, int64_t account, int64_t viewer, const auth::PasswordHash& password) {
    Stmt update(db,
                "UPDATE viewers SET pwd_salt = ?3, pwd_hash = ?4, pwd_iterations = ?5 WHERE id = ?1 AND "
                "account_id = ?2");
    if (!update.bind(1, viewer)
             .bind(2, account)
             .bind(3, password.salt)
             .bind(4, password.hash)
             .bind(5, int64_t(password.iterations))
             .run())
        return internal_error("setting a viewer's password: " + db.error_text());
    // This must precede close_sessions, which deletes by viewer id alone: otherwise a request for
    // another account's viewer would end that viewer's sessions.
    if (Status s = changed(db); !s.ok())
        return s;
    close_sessions(db, viewer);
    return {};
}

// Sessions stay in place; session_of reads the flag from the viewer's row at each lookup, so the
// change shows there without touching them.
Status set_disabled(Connection& db, int64_t account, int64_t viewer, bool disabled) {
    Stmt update(db, "UPDATE viewers SET disabled = ?3 WHERE id = ?1 AND account_id = ?2");
    if (!update.bind(1, viewer).bind(2, account).bind(3, int64_t(disabled ? 1 : 0)).run())
        return internal_error("disabling a viewer: " + db.error_text());
    return changed(db);
}

Status set_display_name(Connection& db, int64_t account, int64_t viewer, const std::string& display_name) {
    // An empty name is refused here, whereas read_names replaces it with the viewer's name.
    if (display_name.empty() || !plain_text(display_name, kMaxName))
        return fail(400, "显示名称应为1到64个字节，不含控制字符，首尾不能是空格");
    Stmt update(db, "UPDATE viewers SET display_name = ?3 WHERE id = ?1 AND account_id = ?2");
    if (!update.bind(1, viewer).bind(2, account).bind(3, display_name).run())
        return internal_error("renaming a viewer: " + db.error_text());
    return changed(db);
}

StoredPassword find_password(Connection& db, const std::string& account_name, const std::string& name) {
    StoredPassword stored;
    Stmt find(
        db,
        "SELECT v.id, v.account_id, v.disabled, v.pwd_salt, v.pwd_hash, v.pwd_iterations FROM viewers v JOIN "
        "accounts a ON a.id = v.account_id WHERE a.name = ?1 AND v.name = ?2");
    // With no match the result keeps its defaults, and viewer 0 is what password_matches goes by.
    if (find.bind(1, account_name).bind(2, name).step())
        stored = {find.int64(0),
                  find.int64(1),
                  find.int64(2) != 0,
                  {find.text(3), find.text(4), static_cast<int>(find.int64(5))}};
    return stored;
}

bool password_matches(const StoredPassword& stored, const std::string& digest) {
    // As for publishers: an unknown name costs the same hash and reads the same.
    static const auth::PasswordHash stand_in = auth::hash_password("no such viewer");
    // The slow check stands first on purpose: with the operands swapped, && would skip it for an
    // unknown viewer and the quicker answer would give that away. `disabled` is not looked at
    // here, so the caller has to test it.
    return auth::verify_password(digest, stored.viewer == 0 ? stand_in : stored.hash) && stored.viewer != 0;
}

// A disabled viewer's session is still returned, with its flag set; a non-zero viewer alone does
// not mean access.
Session session_of(Connection& db, const std::string& token) {
    Session session;
    if (token.empty())
        return session;
    Stmt find(db,
              "SELECT s.viewer_id, s.account_id, v.disabled FROM viewer_sessions s JOIN viewers v ON v.id = "
              "s.viewer_id "
              "WHERE s.token_hash = ?1 AND s.expires_at > ?2");
    if (find.bind(1, auth::sha256_hex(token)).bind(2, now()).step())
        session = {find.int64(0), find.int64(1), find.int64(2) != 0};
    return session;
}

Status open_session(Connection& db, int64_t viewer, int64_t account, int64_t hours, std::string& token) {
    token = auth::random_hex(32);
    if (token.empty())
        return internal_error("no random bytes for a session token");
    // Clears expired sessions of all viewers. The result is ignored because session_of passes over
    // expired rows anyway; both treat a session as over in the very second of expires_at.
    Stmt expired(db, "DELETE FROM viewer_sessions WHERE expires_at <= ?1");
    expired.bind(1, now()).run();
    Stmt insert(
        db,
        "INSERT INTO viewer_sessions(token_hash, viewer_id, account_id, expires_at) VALUES(?1, ?2, ?3, ?4)");
    if (!insert.bind(1, auth::sha256_hex(token))
             .bind(2, viewer)
             .bind(3, account)
             .bind(4, now() + hours * 3600)
             .run())
        return internal_error("saving a viewer's session: " + db.error_text());
    // Feeds `active_at` in list(). A failure here does not undo the sign-in.
    Stmt seen(db, "UPDATE viewers SET seen_at = ?2 WHERE id = ?1");
    seen.bind(1, viewer).bind(2, now()).run();
    return {};
}

void close_session(Connection& db, const std::string& token) {
    Stmt drop(db, "DELETE FROM viewer_sessions WHERE token_hash = ?1");
    drop.bind(1, auth::sha256_hex(token)).run();
}

void close_sessions(Connection& db, int64_t viewer) {
    Stmt drop(db, "DELETE FROM viewer_sessions WHERE viewer_id = ?1");
    drop.bind(1, viewer).run();
}

// Gives an empty object for an unknown id. No account is checked, so the id should come from a
// session or a check already made.
Json::Value describe(Connection& db, int64_t viewer) {
    Json::Value out(Json::objectValue);
    Stmt find(
        db,
        "SELECT v.id, v.name, v.display_name, v.account_id, a.name FROM viewers v JOIN accounts a ON a.id = "
        "v.account_id WHERE v.id = ?1");
    if (!find.bind(1, viewer).step())
        return out;
    out["id"] = Json::Int64(find.int64(0));
    out["name"] = find.text(1);
    out["display_name"] = find.text(2);
    out["account_id"] = Json::Int64(find.int64(3));
    out["account"] = find.text(4);
    return out;
}

namespace {

// The account's viewers a search finds: by name, by display name, or by number ("#42", as the watermark shows
// it).
const std::string kFound =
    "account_id = ?1 AND (?2 = '' OR name LIKE ?3 ESCAPE '\\' OR display_name LIKE ?3 ESCAPE '\\' OR id = "
    "?4)";

// The page of the account's viewers that a listing shows, as an SQL table of ids.
const std::string kPage = "SELECT id FROM viewers WHERE " + kFound + " ORDER BY id DESC LIMIT ?5 OFFSET ?6";

// Escapes the LIKE wildcards so that they match literally: a search for 5%_a becomes %5\%\_a%.
std::string like_pattern(const std::string& search) {
    std::string pattern = "%";
    for (char c : search) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// The viewer's number a search names, "#42" or "42"; 0 (no viewer's) otherwise.
int64_t number_in(const std::string& search) {
    const std::string digits = search.compare(0, 1, "#") == 0 ? search.substr(1) : search;
    // Eighteen digits always fit in an int64_t, whose maximum has nineteen, so stoll below cannot
    // throw. "42a" gives 0.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoll(digits);
}

// Binds the four parameters of kFound; the counting query has no others.
void bind_search(Stmt& statement, int64_t account, const std::string& search) {
    statement.bind(1, account).bind(2, search).bind(3, like_pattern(search)).bind(4, number_in(search));
}

void bind_page(Stmt& statement, int64_t account, const std::string& search, int64_t offset, int64_t limit) {
    bind_search(statement, account, search);
    // ?5 is the limit and ?6 the offset, the reverse of this function's parameter order.
    statement.bind(5, limit).bind(6, offset);
}

}  // namespace

Json::Value list(Connection& db, int64_t account, const std::string& search, int64_t offset, int64_t limit,
                 int64_t& total) {
    Stmt count(db, ("SELECT COUNT(*) FROM viewers WHERE " + kFound).c_str());
    bind_search(count, account, search);
    // Counts every match, not just the page, so that the caller can tell how many there are; 0 if
    // the query yields no row.
    total = count.step() ? count.int64(0) : 0;

    // The outer ORDER BY is needed because the order inside an IN subquery does not carry over to
    // the result.
    const std::string viewers_sql =
        std::string(
            "SELECT v.id, v.name, v.display_name, v.disabled, v.created_at, v.seen_at, "
            "(SELECT MAX(asked_at) FROM licences WHERE viewer_id = v.id), "
            "(SELECT MAX(renewed_at) FROM licences WHERE viewer_id = v.id) "
            "FROM viewers v WHERE v.id IN (") +
        kPage + ") ORDER BY v.id DESC";
    // The LEFT JOIN keeps a grant whose node no longer exists, with an empty name and category 0.
    // Revoked and expired grants are listed too.
    const std::string grants_sql =
        std::string(
            "SELECT g.viewer_id, g.id, g.node_uuid, COALESCE(n.name, ''), COALESCE(n.category, 0), "
            "g.starts_at, "
            "g.expires_at, g.device_limit, g.revoked_at, g.code_id FROM grants g LEFT JOIN nodes n ON "
            "n.account_id = g.account_id AND n.uuid = g.node_uuid WHERE g.viewer_id IN (") +
        kPage + ") ORDER BY g.id";
    const std::string devices_sql = std::string(
                                        "SELECT viewer_id, id, label, created_at, seen_at FROM devices WHERE "
                                        "removed_at = 0 AND viewer_id IN (") +
                                    kPage + ") ORDER BY id";
    Stmt viewers(db, viewers_sql.c_str()), grants(db, grants_sql.c_str()), devices(db, devices_sql.c_str());
    // Each statement has its own ?1 to ?6; the same values in all three make them select by the
    // same page.
    for (Stmt* statement : {&viewers, &grants, &devices})
        bind_page(*statement, account, search, offset, limit);
    grants.send_ahead();
    devices.send_ahead();

    Json::Value out(Json::arrayValue);
    // Maps a viewer's id to its position in `out`, so grants and devices find their viewer without
    // a search through the array.
    std::map<int64_t, Json::ArrayIndex> at;
    while (viewers.step()) {
        Json::Value v;
        v["id"] = Json::Int64(viewers.int64(0));
        v["name"] = viewers.text(1);
        v["display_name"] = viewers.text(2);
        v["disabled"] = viewers.int64(3) != 0;
        v["created_at"] = Json::Int64(viewers.int64(4));
        // Signing in, being given a licence and renewing one are the viewer's activity.
        v["active_at"] = Json::Int64(std::max({viewers.int64(5), viewers.int64(6), viewers.int64(7)}));
        v["grants"] = Json::Value(Json::arrayValue);
        v["devices"] = Json::Value(Json::arrayValue);
        // Taken before the append, the size is the index `v` is about to get: 0 for the first
        // viewer.
        at[viewers.int64(0)] = out.size();
        out.append(v);
    }
    // A grant whose viewer is not among the rows read above is dropped; the devices below are
    // treated alike.
    while (grants.step())
        if (auto found = at.find(grants.int64(0)); found != at.end())
            out[found->second]["grants"].append(grant_of(grants, 1));
    while (devices.step()) {
        auto found = at.find(devices.int64(0));
        if (found == at.end())
            continue;
        Json::Value device;
        device["id"] = Json::Int64(devices.int64(1));
        device["label"] = devices.text(2);
        device["created_at"] = Json::Int64(devices.int64(3));
        device["seen_at"] = Json::Int64(devices.int64(4));
        out[found->second]["devices"].append(device);
    }
    return out;
}

}  // namespace utoserver::viewers
