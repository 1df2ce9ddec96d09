/*
 * Works out which courses a viewer's grants reach and cuts the catalogue's data down to what the
 * viewer may see. A grant may sit on a course or on a category above it, so courses_of walks down
 * the tree from the granted nodes, while course_for walks up from one course looking for a live
 * grant. Both compare with the current time and skip revoked grants. The *_for_viewer helpers copy
 * named members only, so a member added to the catalogue stays hidden until it is listed here.
 */
#include "viewercourses.h"
#include <map>
#include "bounds.h"
#include "catalogue.h"
#include "students.h"

namespace utoserver::viewers {

namespace {

const int64_t kCourse = 8;

// One course merged from all the grants that reach it. `expires_at` and `live` are gathered
// separately: at time 100, a grant running until 200 and another from 300 to 400 give 400 and
// true.
struct Covered {
    std::string name;
    int64_t order = 0;
    int64_t expires_at = 0;  // the latest end of a grant that covers it
    bool live = false;
};

// The members of a node and of a file that a viewer's page uses; the rest
// (the publisher's local paths, digests, remarks) stays with the publisher.
Json::Value node_for_viewer(const Json::Value& node) {
    Json::Value out;
    // A member missing from the node is still written, as null, so the reply keeps its shape.
    for (const char* key : {"uuid", "parent_uuid", "category", "name", "order_num"}) out[key] = node[key];
    return out;
}

Json::Value file_for_viewer(const Json::Value& file) {
    Json::Value out;
    for (const char* key : {"uuid", "name", "order_num", "duration", "size", "file_type", "upload_finished"})
        out[key] = file[key];
    // Only a published video is played, from this server's bandwidth routes.
    const bool playable = file["file_type"].asInt64() == 0 && file["upload_finished"].asInt64() != 0;
    // The key is blanked, not left out, for anything but a finished file of type 0.
    out["upload_key"] = playable ? file["upload_key"] : Json::Value("");
    return out;
}

// Calls itself for each child, so a whole course is trimmed level by level; the arrays are set
// first so that empty ones aren't null.
Json::Value branch_for_viewer(const Json::Value& branch) {
    Json::Value out;
    out["myself"] = node_for_viewer(branch["myself"]);
    Json::Value& files = out["files"] = Json::Value(Json::arrayValue);
    for (const auto& file : branch["files"]) files.append(file_for_viewer(file));
    Json::Value& children = out["children"] = Json::Value(Json::arrayValue);
    for (const auto& child : branch["children"]) children.append(branch_for_viewer(child));
    return out;
}

}  // namespace

// Ended grants count too, so an expired course stays in the list with live false. The descent
// doesn't go below courses, and the level limit ends it even if parents form a loop.
Json::Value courses_of(Connection& db, int64_t account, int64_t viewer) {
    // Each granted node with the courses at and below it, to the depth limit.
    static const std::string sql =
        "WITH RECURSIVE granted(node, expires_at, live) AS (SELECT node_uuid, MAX(expires_at), MAX(CASE WHEN "
        "starts_at <= ?3 AND expires_at > ?3 THEN 1 ELSE 0 END) FROM grants WHERE viewer_id = ?2 AND "
        "revoked_at = 0 GROUP BY node_uuid), down(uuid, expires_at, live, level) AS (SELECT node, "
        "expires_at, "
        "live, 0 FROM granted UNION ALL SELECT n.uuid, down.expires_at, down.live, down.level + 1 FROM nodes "
        "n JOIN "
        "down ON n.parent_uuid = down.uuid WHERE n.account_id = ?1 AND n.category <= 8 AND down.level < " +
        std::to_string(kMaxTreeDepth) +
        ") SELECT n.uuid, n.name, n.order_num, down.expires_at, down.live FROM down JOIN nodes n ON "
        "n.account_id = ?1 "
        "AND n.uuid = down.uuid WHERE n.category = 8 ORDER BY n.order_num, n.id";
    Stmt rows(db, sql.c_str());
    rows.bind(1, account).bind(2, viewer).bind(3, now());
    std::map<std::string, Covered> by_uuid;
    std::vector<std::string> order;
    while (rows.step()) {
        // A course granted both directly and through its category comes up in several rows. The
        // first sets name and place; later ones only extend the end and the live flag.
        auto [at, first] = by_uuid.try_emplace(rows.text(0));
        Covered& course = at->second;
        if (first) {
            order.push_back(rows.text(0));
            course.name = rows.text(1);
            course.order = rows.int64(2);
        }
        course.expires_at = std::max(course.expires_at, rows.int64(3));
        course.live = course.live || rows.int64(4) != 0;
    }
    Json::Value out(Json::arrayValue);
    // The map sorts by uuid, so the separate list preserves the order of the query.
    for (const std::string& uuid : order) {
        const Covered& course = by_uuid[uuid];
        Json::Value entry;
        entry["uuid"] = uuid;
        entry["name"] = course.name;
        entry["order_num"] = Json::Int64(course.order);
        entry["expires_at"] = Json::Int64(course.expires_at);
        entry["live"] = course.live;
        out.append(entry);
    }
    return out;
}

Status course_for(Connection& db, int64_t account, int64_t viewer, const std::string& course,
                  Json::Value& reply) {
    static const std::string sql =
        "WITH RECURSIVE up(uuid, parent, level) AS (SELECT uuid, parent_uuid, 0 FROM nodes WHERE account_id "
        "= ?1 AND "
        "uuid = ?3 AND category = 8 UNION ALL SELECT n.uuid, n.parent_uuid, up.level + 1 FROM nodes n JOIN "
        "up ON "
        "n.uuid = up.parent WHERE n.account_id = ?1 AND up.level < " +
        std::to_string(kMaxTreeDepth) +
        ") SELECT MAX(expires_at) FROM grants WHERE viewer_id = ?2 AND revoked_at = 0 "
        "AND "
        "starts_at <= ?4 AND expires_at > ?4 AND node_uuid IN (SELECT uuid FROM up)";
    Stmt live(db, sql.c_str());
    // MAX over no grants still yields a row, holding null, so the test for 0 is what refuses. A
    // uuid that isn't a course of this account starts no climb and ends here as well.
    if (!live.bind(1, account).bind(2, viewer).bind(3, course).bind(4, now()).step() || live.int64(0) == 0)
        return fail(403, "你没有这门课程的观看权限，或权限已到期");
    Json::Value tree;
    if (Status s = catalogue::list(db, account, course, false, tree); !s.ok())
        return s;
    reply["expires_at"] = Json::Int64(live.int64(0));
    reply["course_tree"] = branch_for_viewer(tree["files_tree"]);
    return {};
}

}  // namespace utoserver::viewers
