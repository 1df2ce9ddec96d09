/*
 * Keeps the grants of an account and the points that pay for them. Starting a grant takes a point
 * and then adds the row, on the caller's connection and without a transaction of its own. Later
 * changes touch only a grant that belongs to the account and is not revoked, so revoking is final.
 */
#include "grants.h"
#include <algorithm>
#include "log.h"
#include "students.h"

namespace utoserver::viewers {

namespace {

const int64_t kLatest = int64_t(7258118400);  // 2200-01-01

}  // namespace

// Both ends are excluded: a grant ending this very second is refused.
bool valid_expiry(int64_t expires_at) {
    return expires_at > now() && expires_at < kLatest;
}

Status check_grantable(Connection& db, int64_t account, const std::string& node) {
    Stmt find(db, "SELECT category FROM nodes WHERE account_id = ?1 AND uuid = ?2");
    if (node.empty() || !find.bind(1, account).bind(2, node).step())
        return fail(404, "课程或分类不存在");
    const int64_t category = find.int64(0);
    // 6 to 8 are the kinds a grant may name, 8 being the course; a chapter falls outside.
    if (category < 6 || category > 8)
        return fail(400, "只能授权课程或分类，不能单独授权章节");
    return {};
}

Status start(Connection& db, int64_t account, const NewGrant& grant, int64_t& id) {
    if (!valid_expiry(grant.expires_at))
        return fail(400, "到期时间应晚于现在");
    // One statement decides, so that grants started at once on any instance
    // never spend more than the account has: the row is locked and the count
    // read again by whoever comes second.
    Stmt spend(
        db,
        "UPDATE products SET used_count = used_count + 1 WHERE account_id = ?1 AND product_type = ?2 AND "
        "total_count - used_count - outtime_count > 0");
    if (!spend.bind(1, account).bind(2, kPointsProduct).run())
        return internal_error("spending a point: " + db.error_text());
    // With 10 in total, 7 used and 2 out of time, one grant passes and the next changes no row. An
    // account without a row for this product ends here too.
    if (db.changes() != 1)
        return fail(402, kNoPointsLeft);
    Stmt insert(
        db,
        "INSERT INTO grants(account_id, viewer_id, node_uuid, starts_at, expires_at, device_limit, code_id) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
    insert.bind(1, account)
        .bind(2, grant.viewer)
        .bind(3, grant.node)
        .bind(4, now())
        .bind(5, grant.expires_at);
    insert.bind(6, grant.device_limit).bind(7, grant.code);
    if (!insert.step())
        return internal_error("saving a grant: " + db.error_text());
    id = insert.int64(0);
    return {};
}

// For showing only: the number may be stale by the time a grant starts, and start decides by its
// own update.
int64_t points_left(Connection& db, int64_t account) {
    Stmt left(db,
              "SELECT total_count - used_count - outtime_count FROM products WHERE account_id = ?1 AND "
              "product_type = ?2");
    return left.bind(1, account).bind(2, kPointsProduct).step() ? std::max<int64_t>(0, left.int64(0)) : 0;
}

Status set_expiry(Connection& db, int64_t account, int64_t grant, int64_t expires_at) {
    if (!valid_expiry(expires_at))
        return fail(400, "到期时间应晚于现在");
    // A grant that has run out but was not revoked matches too, so it can be extended, and no
    // point is spent on it.
    Stmt update(db, "UPDATE grants SET expires_at = ?3 WHERE id = ?1 AND account_id = ?2 AND revoked_at = 0");
    if (!update.bind(1, grant).bind(2, account).bind(3, expires_at).run())
        return internal_error("changing a grant: " + db.error_text());
    return db.changes() == 1 ? Status{} : fail(404, "授权不存在或已收回");
}

// The row stays, marked with the time, so that a refused licence can say "revoked" instead of "not
// granted". The point spent is not given back.
Status revoke(Connection& db, int64_t account, int64_t grant) {
    Stmt update(db, "UPDATE grants SET revoked_at = ?3 WHERE id = ?1 AND account_id = ?2 AND revoked_at = 0");
    if (!update.bind(1, grant).bind(2, account).bind(3, now()).run())
        return internal_error("revoking a grant: " + db.error_text());
    return db.changes() == 1 ? Status{} : fail(404, "授权不存在或已收回");
}

}  // namespace utoserver::viewers
