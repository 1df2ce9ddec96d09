#include "catalogue.h"
#include <map>
#include <set>
#include <vector>
#include "bounds.h"
#include "filerecords.h"
#include "jsonutil.h"
#include "log.h"
#include "records.h"

namespace utoserver::catalogue {

namespace {

using records::node_columns;

Json::Value with_ids(Json::Value node, int64_t id, int64_t account) {
    node["id"] = Json::Int64(id);
    node["account_id"] = Json::Int64(account);
    return node;
}

// A node with everything below it, to the depth limit: the table `sub(uuid,
// level)` for ?1 the account and ?2 the node.
const std::string& with_subtree() {
    static const std::string sql =
        "WITH RECURSIVE sub(uuid, level) AS (SELECT CAST(?2 AS TEXT), 0 UNION SELECT n.uuid, sub.level + 1 "
        "FROM nodes n JOIN sub ON n.parent_uuid = sub.uuid WHERE n.account_id = ?1 AND sub.level < " +
        std::to_string(kMaxTreeDepth) + ") ";
    return sql;
}

// Nodes of the account (one by its uuid, the catalogue kinds, one node's
// children, or a node with everything below it), in sibling order.
enum class Scope { One, Catalogue, Children, Subtree };

std::string nodes_sql(Scope scope) {
    const std::string columns = "id, " + records::column_list(node_columns());
    std::string sql = "SELECT " + columns + " FROM nodes WHERE account_id = ?1";
    switch (scope) {
        case Scope::One:
            return sql + " AND uuid = ?2";
        case Scope::Catalogue:
            sql += " AND category IN (6, 7, 8)";
            break;
        case Scope::Children:
            sql += " AND parent_uuid = ?2";
            break;
        case Scope::Subtree:
            // The rows travel down the walk itself, each found by its parent
            // through the index, rather than being looked up again among all
            // the account's nodes afterwards. A node met twice (only a cycle
            // can do that) is listed once.
            sql = "WITH RECURSIVE sub(" + columns + ", level) AS (SELECT " + columns +
                  ", 0 FROM nodes WHERE account_id = ?1 AND uuid = ?2 UNION SELECT n.id, " +
                  records::column_list(node_columns(), "n") +
                  ", sub.level + 1 FROM nodes n JOIN sub ON n.parent_uuid = sub.uuid WHERE n.account_id = ?1 "
                  "AND sub.level < " +
                  std::to_string(kMaxTreeDepth) + ") SELECT DISTINCT " + columns + " FROM sub";
            break;
    }
    return sql + " ORDER BY order_num, id";
}

// A read of nodes, made ready first so that it may share a trip to the
// database with other reads (see Stmt::send_ahead).
class NodesRead {
public:
    NodesRead(Connection& db, int64_t account, Scope scope, const std::string& node = {})
        : m_account(account), m_rows(db, sql_of(scope)) {
        m_rows.bind(1, account);
        if (scope != Scope::Catalogue)
            m_rows.bind(2, node);
    }
    void send_ahead() { m_rows.send_ahead(); }
    std::vector<Json::Value> nodes() {
        std::vector<Json::Value> nodes;
        while (m_rows.step())
            nodes.push_back(
                with_ids(records::read_row(m_rows, node_columns(), 1), m_rows.int64(0), m_account));
        return nodes;
    }

private:
    static const char* sql_of(Scope scope) {
        static const std::string sql[] = {nodes_sql(Scope::One), nodes_sql(Scope::Catalogue),
                                          nodes_sql(Scope::Children), nodes_sql(Scope::Subtree)};
        return sql[static_cast<int>(scope)].c_str();
    }
    int64_t m_account;
    Stmt m_rows;
};

bool find(Connection& db, int64_t account, const std::string& uuid, Json::Value& node) {
    std::vector<Json::Value> found = NodesRead(db, account, Scope::One, uuid).nodes();
    if (found.empty())
        return false;
    node = std::move(found.front());
    return true;
}

Status check_kind(const Json::Value& node) {
    const int64_t category = node["category"].asInt64();
    if (category < 6 || category > 10)
        return fail(400, "记录类型无效: " + std::to_string(category));
    return {};
}

// Where a node would stand under a new parent, read in one statement: a
// writer holds the account's turn meanwhile, so every round trip counts.
struct Placement {
    bool exists = false;  // the node itself
    int64_t depth = 0;    // nodes found from the parent up to the root, capped past the limit
    bool cycle = false;   // the node lies on the parent's way up
    int64_t height = 1;   // levels from the node down to its deepest descendant
};

// The same findings as a table `place(found, depth, cycle, height)` to read or
// to write by; ?1 is the account, and the node and the new parent are the
// parameters numbered.
std::string with_placement(int node_param, int parent_param) {
    const std::string limit = std::to_string(kMaxTreeDepth);
    const std::string node = "?" + std::to_string(node_param), parent = "?" + std::to_string(parent_param);
    return "WITH RECURSIVE up(uuid, parent, depth) AS ("
           "SELECT uuid, parent_uuid, 1 FROM nodes WHERE account_id = ?1 AND uuid = " +
           parent +
           " "
           "UNION ALL SELECT n.uuid, n.parent_uuid, up.depth + 1 FROM nodes n JOIN up ON n.uuid = up.parent "
           "WHERE n.account_id = ?1 AND up.depth <= " +
           limit + " AND up.uuid <> " + node +
           "), "
           "down(uuid, level) AS (SELECT CAST(" +
           node +
           " AS TEXT), 1 UNION SELECT n.uuid, down.level + 1 FROM nodes n "
           "JOIN down ON n.parent_uuid = down.uuid WHERE n.account_id = ?1 AND down.level <= " +
           limit +
           "), "
           "place(found, depth, cycle, height) AS (SELECT "
           "(SELECT COUNT(*) FROM nodes WHERE account_id = ?1 AND uuid = " +
           node +
           "), "
           "(SELECT COUNT(*) FROM up), (SELECT COUNT(*) FROM up WHERE uuid = " +
           node + " OR parent = " + node +
           "), "
           "(SELECT COALESCE(MAX(level), 1) FROM down)) ";
}

Status placement(Connection& db, int64_t account, const std::string& uuid, const std::string& parent,
                 Placement& found) {
    static const std::string sql = with_placement(2, 3) + "SELECT found, depth, cycle, height FROM place";
    Stmt row(db, sql.c_str());
    if (!row.bind(1, account).bind(2, uuid).bind(3, parent).step())
        return internal_error("placing a node: " + db.error_text());
    found.exists = row.int64(0) > 0;
    found.depth = row.int64(1);
    found.cycle = row.int64(2) > 0;
    found.height = row.int64(3);
    return {};
}

// The new parent must exist and must not lie below the node itself, and the
// node with everything below it must fit under the depth limit there.
Status check_parent(const std::string& uuid, const std::string& parent, const Placement& place) {
    if (parent.empty())
        return fail(400, "上级节点为空");
    if (parent == uuid)
        return fail(400, "不能移动到自身或下级节点");
    if (parent != "0" && place.depth == 0)
        return fail(404, "上级节点不存在");
    if (place.cycle)
        return fail(400, "不能移动到自身或下级节点");
    if (place.depth + place.height > kMaxTreeDepth)
        return fail(400, "目录层级过深");
    return {};
}

// check_parent's rules past the first two, for a node that does not exist yet,
// as one condition on `place`.
std::string placeable_new_node(int parent_param) {
    return "found = 0 AND (?" + std::to_string(parent_param) +
           " = '0' OR depth > 0) AND cycle = 0 AND depth + height <= " + std::to_string(kMaxTreeDepth);
}

// A new node from the request, checked for what needs no database.
Status new_node(const Json::Value& request, Json::Value& node) {
    node = records::blank(node_columns());
    if (Status s = records::overlay(node, request, node_columns()); !s.ok())
        return s;
    if (!records::valid_uuid(node["uuid"].asString()))
        return fail(400, "记录标识无效");
    return check_kind(node);
}

struct Index {
    std::map<std::string, std::vector<size_t>> children;
    std::map<std::string, size_t> by_uuid;
};

Index index_of(const std::vector<Json::Value>& nodes) {
    Index index;
    for (size_t i = 0; i < nodes.size(); ++i) {
        index.by_uuid[nodes[i]["uuid"].asString()] = i;
        index.children[nodes[i]["parent_uuid"].asString()].push_back(i);
    }
    return index;
}

// The node's branch; with `files`, each node carries its files.
Json::Value branch(const std::vector<Json::Value>& nodes, const Index& index, size_t at,
                   const std::map<std::string, Json::Value>* files, std::set<size_t>& seen) {
    Json::Value out(Json::objectValue);
    out["myself"] = nodes[at];
    const std::string uuid = nodes[at]["uuid"].asString();
    if (files)
        out["files"] = files->at(uuid);
    Json::Value& children = out["children"] = Json::Value(Json::arrayValue);
    auto it = index.children.find(uuid);
    if (it == index.children.end())
        return out;
    for (size_t child : it->second)
        if (seen.insert(child).second)
            children.append(branch(nodes, index, child, files, seen));
    return out;
}

}  // namespace

bool exists(Connection& db, int64_t account, const std::string& uuid) {
    Stmt row(db, "SELECT 1 FROM nodes WHERE account_id = ?1 AND uuid = ?2");
    return row.bind(1, account).bind(2, uuid).step();
}

Status add(Connection& db, int64_t account, const Json::Value& request) {
    Json::Value node;
    if (Status s = new_node(request, node); !s.ok())
        return s;
    const std::string uuid = node["uuid"].asString();
    const std::string parent = node["parent_uuid"].asString();
    Placement place;
    if (Status s = placement(db, account, uuid, parent, place); !s.ok())
        return s;
    if (place.exists)
        return fail(409, "记录已存在");
    if (Status s = check_parent(uuid, parent, place); !s.ok())
        return s;
    const std::string sql = "INSERT INTO nodes(account_id, " + records::column_list(node_columns()) +
                            ") VALUES(?1, " + records::placeholders(node_columns(), 2) + ")";
    Stmt insert(db, sql.c_str());
    insert.bind(1, account);
    records::bind(insert, node, node_columns(), 2);
    return insert.run_last() ? Status{} : internal_error("saving a node: " + db.error_text());
}

Status add_at_once(Connection& db, int64_t account, const Json::Value& request) {
    Json::Value node;
    if (!new_node(request, node).ok())
        return undecided();
    const std::string parent = node["parent_uuid"].asString();
    if (parent.empty() || parent == node["uuid"].asString())
        return undecided();
    // Where the node may not stand, the account goes in as null, which the
    // table refuses; a node that exists is refused as a duplicate.
    static const std::string sql = [] {
        const int node_param = records::parameter_of(node_columns(), "uuid", 2);
        const int parent_param = records::parameter_of(node_columns(), "parent_uuid", 2);
        return with_placement(node_param, parent_param) + "INSERT INTO nodes(account_id, " +
               records::column_list(node_columns()) + ") VALUES((SELECT CASE WHEN " +
               placeable_new_node(parent_param) + " THEN ?1 END FROM place), " +
               records::placeholders(node_columns(), 2) + ")";
    }();
    Stmt insert(db, sql.c_str());
    insert.bind(1, account);
    records::bind(insert, node, node_columns(), 2);
    return insert.run_last() ? Status{} : undecided();
}

Status update(Connection& db, int64_t account, const Json::Value& request) {
    const std::string uuid = json::text(request, "uuid").value_or("");
    if (!records::valid_uuid(uuid))
        return fail(400, "记录标识无效");
    Json::Value node;
    if (!find(db, account, uuid, node))
        return fail(404, "记录不存在");
    const std::string old_parent = node["parent_uuid"].asString();
    if (Status s = records::overlay(node, request, node_columns()); !s.ok())
        return s;
    node["uuid"] = uuid;
    if (Status s = check_kind(node); !s.ok())
        return s;
    const std::string parent = node["parent_uuid"].asString();
    if (parent != old_parent) {
        Placement place;
        if (Status s = placement(db, account, uuid, parent, place); !s.ok())
            return s;
        if (Status s = check_parent(uuid, parent, place); !s.ok())
            return s;
    }
    const std::string sql = "UPDATE nodes SET " + records::assignments(node_columns(), 2) +
                            " WHERE account_id = ?1 AND uuid = ?" + std::to_string(node_columns().size() + 2);
    Stmt write(db, sql.c_str());
    write.bind(1, account);
    records::bind(write, node, node_columns(), 2);
    write.bind(static_cast<int>(node_columns().size()) + 2, uuid);
    return write.run_last() ? Status{} : internal_error("saving a node: " + db.error_text());
}

Status remove(Connection& db, int64_t account, const std::string& uuid,
              std::vector<std::string>& upload_keys) {
    if (!exists(db, account, uuid))
        return fail(404, "记录不存在");
    static const char* const kSubtree =
        "WITH RECURSIVE sub(uuid) AS (SELECT uuid FROM nodes WHERE account_id = ?1 AND uuid = ?2 "
        "UNION SELECT n.uuid FROM nodes n JOIN sub ON n.parent_uuid = sub.uuid WHERE n.account_id = ?1) ";
    Stmt keys(db,
              (std::string(kSubtree) +
               "SELECT upload_key FROM files WHERE account_id = ?1 AND course_uuid IN (SELECT uuid FROM sub) "
               "AND upload_key != ''")
                  .c_str());
    keys.bind(1, account).bind(2, uuid);
    while (keys.step()) upload_keys.push_back(keys.text(0));
    Stmt files(db, (std::string(kSubtree) +
                    "DELETE FROM files WHERE account_id = ?1 AND course_uuid IN (SELECT uuid FROM sub)")
                       .c_str());
    Stmt nodes(db, (std::string(kSubtree) +
                    "DELETE FROM nodes WHERE account_id = ?1 AND uuid IN (SELECT uuid FROM sub)")
                       .c_str());
    if (!files.bind(1, account).bind(2, uuid).run() || !nodes.bind(1, account).bind(2, uuid).run())
        return internal_error("deleting nodes: " + db.error_text());
    return {};
}

Json::Value tree(Connection& db, int64_t account) {
    const std::vector<Json::Value> nodes = NodesRead(db, account, Scope::Catalogue).nodes();
    const Index index = index_of(nodes);
    Json::Value out(Json::arrayValue);
    std::set<size_t> seen;
    // Top-level nodes, and nodes whose parent is gone, start a branch.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::string parent = nodes[i]["parent_uuid"].asString();
        if ((parent == "0" || !index.by_uuid.count(parent)) && seen.insert(i).second)
            out.append(branch(nodes, index, i, nullptr, seen));
    }
    return out;
}

Status list(Connection& db, int64_t account, const std::string& uuid, bool flat, Json::Value& reply) {
    // The node, the nodes below it and their files, in one trip to the database
    // where the engine can.
    NodesRead node(db, account, Scope::One, uuid);
    NodesRead below(db, account, flat ? Scope::Children : Scope::Subtree, uuid);
    filerecords::FilesRead files(db, account, uuid, flat ? std::string() : with_subtree());
    below.send_ahead();
    files.send_ahead();
    if (node.nodes().empty())
        return fail(404, "记录不存在");
    if (flat) {
        Json::Value& courses = reply["courses"] = Json::Value(Json::arrayValue);
        for (auto& n : below.nodes()) courses.append(std::move(n));
        reply["files"] = files.list();
        return {};
    }
    const std::vector<Json::Value> nodes = below.nodes();
    const Index index = index_of(nodes);
    // Both reads see the one state of the reading transaction, so the node is
    // among them; a read that failed on the way leaves it out.
    if (!index.by_uuid.count(uuid))
        return fail(404, "记录不存在");
    std::set<size_t> seen{index.by_uuid.at(uuid)};
    std::vector<std::string> uuids;
    for (const auto& n : nodes) uuids.push_back(n["uuid"].asString());
    const std::map<std::string, Json::Value> by_holder = files.by_holder(uuids);
    reply["files_tree"] = branch(nodes, index, index.by_uuid.at(uuid), &by_holder, seen);
    return {};
}

}  // namespace utoserver::catalogue
