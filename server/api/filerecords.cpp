/*
 * Stores and reads file records as rows of the files table, with the account in each statement's
 * condition. A write through put reads the old row and the course node together, lays the request
 * over the old or blank values, checks the merged record and only then saves it. The one-statement
 * path for new records runs the same value checks but leaves the course and duplicate checks to
 * the database. The reading half prepares one ordered query whose rows go out as a plain list or
 * grouped by holder. SQL text and bindings both follow file_columns(), so column positions and
 * parameter numbers must move together.
 */
#include "filerecords.h"
#include <ctime>
#include <limits>
#include "auth.h"
#include "bounds.h"
#include "catalogue.h"
#include "jsonutil.h"
#include "log.h"
#include "records.h"

namespace utoserver::filerecords {

namespace {

using records::file_columns;

// The generation of keys this server hands out, stored with each key.

// What a write of a file record starts from, read in one statement: the
// writer holds the account's turn meanwhile, so every round trip counts.
struct Found {
    bool known = false;          // the record exists
    Json::Value file;            // ... and holds this
    bool course_exists = false;  // the node `course` names exists
};

// Succeeds with `known` false when the record is missing; only a database error gives a failing
// status. `course` is the one named in the request, which may differ from the course in the stored
// record.
Status find(Connection& db, int64_t account, const std::string& uuid, const std::string& course,
            Found& found) {
    // The one-row table `one` on the left of the join guarantees a row even without a record, so
    // the course count always comes back and a failed step means an error.
    const std::string sql = "SELECT (SELECT COUNT(*) FROM nodes WHERE account_id = ?1 AND uuid = ?3), id, " +
                            records::column_list(file_columns()) +
                            " FROM (SELECT 1) AS one LEFT JOIN files ON account_id = ?1 AND uuid = ?2";
    Stmt row(db, sql.c_str());
    if (!row.bind(1, account).bind(2, uuid).bind(3, course).step())
        return internal_error("reading a file record: " + db.error_text());
    found.course_exists = row.int64(0) > 0;
    // The id is null only when the join matched no file. The file columns start at 2, after the
    // count and the id.
    found.known = !row.is_null(1);
    if (found.known) {
        found.file = records::read_row(row, file_columns(), 2);
        found.file["id"] = Json::Int64(row.int64(1));
    }
    return {};
}

// What the record must hold whatever the database says.
Status check_values(const Json::Value& file) {
    const int64_t type = file["file_type"].asInt64();
    if (type < 0 || type > 255)
        return fail(400, "文件类型无效");
    // A duration of −1 marks an advert picture that is not shown.
    const int64_t size = file["size"].asInt64();
    // −1 passes as a duration, −2 is refused; a size of 0 and one of exactly kMaxFileBytes both
    // pass.
    if (size < 0 || size > kMaxFileBytes || file["duration"].asInt64() < -1)
        return fail(400, "文件大小或时长无效");
    return {};
}

// Takes the merged record, not the request, so values kept from the stored row are checked again
// as well.
Status check(Connection& db, int64_t account, const Json::Value& file, const Found& found,
             const std::string& course_asked) {
    const std::string course = file["course_uuid"].asString();
    // The answer from find holds only for the course it was asked about. If a request names no
    // course, course_asked is empty while the record may keep "c1", and that node needs its own
    // query.
    const bool course_exists =
        course == course_asked ? found.course_exists : catalogue::exists(db, account, course);
    if (!course_exists)
        return fail(404, "文件所属节点不存在");
    return check_values(file);
}

// Adding 1 to the largest int64 gives the largest int64 here instead of wrapping to a negative
// total.
int64_t add_or_all(int64_t a, int64_t b) {
    int64_t total = 0;
    return __builtin_add_overflow(a, b, &total) ? std::numeric_limits<int64_t>::max() : total;
}

}  // namespace

// A record whose key matches an upload is left out of the second sum, so its bytes count once. An
// upload of 100 with its record of 100, plus a record of 50 without an upload, makes 150.
int64_t used_space(Connection& db, int64_t account) {
    // Both sums in one trip to the database. SQLite's SUM stops with an error
    // rather than wrap; a sum that does not fit counts as everything, so a
    // quota is never opened by an overflow.
    Stmt sums(db,
              "SELECT (SELECT COALESCE(SUM(length), 0) FROM uploads WHERE account_id = ?1), "
              "(SELECT COALESCE(SUM(size), 0) FROM files f WHERE account_id = ?1 AND NOT EXISTS "
              "(SELECT 1 FROM uploads u WHERE u.account_id = ?1 AND u.key = f.upload_key))");
    if (!sums.bind(1, account).step()) {
        log_line("used space: a sum does not fit");
        return std::numeric_limits<int64_t>::max();
    }
    return add_or_all(sums.int64(0), sums.int64(1));
}

// Holds at most one key, and is empty both for an unknown record and for one with an empty key.
// Read it before remove, since the key goes with the row.
std::vector<std::string> upload_keys(Connection& db, int64_t account, const std::string& uuid) {
    Stmt row(db, "SELECT upload_key FROM files WHERE account_id = ?1 AND uuid = ?2");
    std::vector<std::string> keys;
    if (row.bind(1, account).bind(2, uuid).step() && !row.text(0).empty())
        keys.push_back(row.text(0));
    return keys;
}

namespace {

// Expects the column order of files_sql: the id first, then the file columns from 1.
Json::Value file_of_row(const Stmt& row, int64_t account) {
    Json::Value file = records::read_row(row, file_columns(), 1);
    file["id"] = Json::Int64(row.int64(0));
    file["account_id"] = Json::Int64(account);
    return file;
}

}  // namespace

namespace {

// Both forms use ?1 for the account and ?2 for the node, so the constructor binds them alike.
// Equal order numbers fall back to the id, which keeps the order stable.
std::string files_sql(const std::string& with_subtree) {
    const std::string columns =
        "SELECT id, " + records::column_list(file_columns()) + " FROM files WHERE account_id = ?1";
    return with_subtree.empty()
               ? columns + " AND course_uuid = ?2 ORDER BY order_num, id"
               : with_subtree + columns + " AND course_uuid IN (SELECT uuid FROM sub) ORDER BY order_num, id";
}

}  // namespace

FilesRead::FilesRead(Connection& db, int64_t account, const std::string& node,
                     const std::string& with_subtree)
    : m_account(account), m_rows(db, files_sql(with_subtree).c_str()) {
    // Binds without stepping: the rows are fetched by list or by_holder, which leaves room for
    // send_ahead in between.
    m_rows.bind(1, account).bind(2, node);
}

Json::Value FilesRead::list() {
    Json::Value list(Json::arrayValue);
    while (m_rows.step()) list.append(file_of_row(m_rows, m_account));
    return list;
}

// Rows arrive in sibling order and are appended as they come, so each holder's array keeps that
// order.
std::map<std::string, Json::Value> FilesRead::by_holder(const std::vector<std::string>& holders) {
    std::map<std::string, Json::Value> files;
    for (const auto& uuid : holders) files[uuid] = Json::Value(Json::arrayValue);
    // Column 2 is the holder (course_uuid).
    while (m_rows.step()) {
        // With the id at 0, this position relies on course_uuid being second in file_columns();
        // reordering those columns would group files wrongly.
        auto holder = files.find(m_rows.text(2));
        if (holder != files.end())
            holder->second.append(file_of_row(m_rows, m_account));
    }
    return files;
}

Status put(Connection& db, int64_t account, const Json::Value& request, bool must_exist) {
    const std::string uuid = json::text(request, "uuid").value_or("");
    if (!records::valid_uuid(uuid))
        return fail(400, "文件标识无效");
    // The course a new record names is looked up with the record; one that
    // keeps its course, or names none, has it looked up afterwards.
    const std::string course_asked = json::text(request, "course_uuid").value_or("");
    Found found;
    if (Status s = find(db, account, uuid, course_asked, found); !s.ok())
        return s;
    const bool known = found.known;
    if (!known && must_exist)
        return fail(404, "文件不存在");
    // An existing record starts from its stored values and a new one from blanks, so the request
    // is laid over a complete set of columns.
    Json::Value file = known ? found.file : records::blank(file_columns());
    if (Status s = records::overlay(file, request, file_columns()); !s.ok())
        return s;
    // Set again after the overlay, so the record is saved under the uuid that was validated and
    // looked up.
    file["uuid"] = uuid;
    if (Status s = check(db, account, file, found, course_asked); !s.ok())
        return s;

    // Parameter 1 is the account and the columns take 2 to n + 1, so the uuid in the condition is
    // n + 2: with 10 columns, ?2 to ?11 and then ?12.
    const size_t n = file_columns().size();
    const std::string sql = known ? "UPDATE files SET " + records::assignments(file_columns(), 2) +
                                        " WHERE account_id = ?1 AND uuid = ?" + std::to_string(n + 2)
                                  : "INSERT INTO files(account_id, " + records::column_list(file_columns()) +
                                        ") VALUES(?1, " + records::placeholders(file_columns(), 2) + ")";
    Stmt write(db, sql.c_str());
    write.bind(1, account);
    records::bind(write, file, file_columns(), 2);
    if (known)
        write.bind(static_cast<int>(n) + 2, uuid);
    return write.run_last() ? Status{} : internal_error("saving a file record: " + db.error_text());
}

Status add_at_once(Connection& db, int64_t account, const Json::Value& request) {
    Json::Value file = records::blank(file_columns());
    // Refusals here carry no message of their own; put is the path that words them.
    if (!records::overlay(file, request, file_columns()).ok() ||
        !records::valid_uuid(file["uuid"].asString()) || !check_values(file).ok())
        return undecided();
    // Where the course does not exist, the account goes in as null, which the
    // table refuses; a record that exists is refused as a duplicate.
    static const std::string sql =
        "INSERT INTO files(account_id, " + records::column_list(file_columns()) +
        ") VALUES((SELECT CASE WHEN EXISTS(SELECT 1 FROM nodes WHERE account_id = ?1 "
        "AND uuid = ?" +
        std::to_string(records::parameter_of(file_columns(), "course_uuid", 2)) + ") THEN ?1 END), " +
        records::placeholders(file_columns(), 2) + ")";
    // The course value is bound once and serves both its column and the EXISTS test. As the second
    // column, numbered from 2, it is ?3.
    Stmt insert(db, sql.c_str());
    insert.bind(1, account);
    records::bind(insert, file, file_columns(), 2);
    return insert.run_last() ? Status{} : undecided();
}

// Takes any integer, including one a sibling already has; files_sql then orders the two by id.
Status set_order(Connection& db, int64_t account, const Json::Value& request) {
    const std::string uuid = json::text(request, "uuid").value_or("");
    const auto order = json::integer(request, "order_num");
    if (!records::valid_uuid(uuid))
        return fail(400, "文件标识无效");
    if (!order)
        return fail(400, "排序号无效");
    Stmt write(db, "UPDATE files SET order_num = ?3 WHERE account_id = ?1 AND uuid = ?2");
    if (!write.bind(1, account).bind(2, uuid).bind(3, *order).run())
        return internal_error("ordering a file: " + db.error_text());
    // SQLite counts a matched row as changed even if the value stays the same, so zero means no
    // such file in this account.
    return db.changes() > 0 ? Status{} : fail(404, "文件不存在");
}

// Finds the record by its numeric id, unlike the other writes, which go by uuid. An id of another
// account matches nothing and gives 404.
Status rename(Connection& db, int64_t account, const Json::Value& request) {
    const auto id = json::integer(request, "id");
    const auto name = json::text(request, "name");
    if (!id || !name)
        return fail(400, "文件编号或名称无效");
    Stmt write(db, "UPDATE files SET name = ?3 WHERE account_id = ?1 AND id = ?2");
    if (!write.bind(1, account).bind(2, *id).bind(3, *name).run())
        return internal_error("renaming a file: " + db.error_text());
    return db.changes() > 0 ? Status{} : fail(404, "文件不存在");
}

// Deletes the record alone. Its upload row stays, and used_space goes on counting that length
// until the row is removed too.
Status remove(Connection& db, int64_t account, const std::string& uuid) {
    Stmt drop(db, "DELETE FROM files WHERE account_id = ?1 AND uuid = ?2");
    if (!drop.bind(1, account).bind(2, uuid).run())
        return internal_error("deleting a file record: " + db.error_text());
    return db.changes() > 0 ? Status{} : fail(404, "文件不存在");
}

}  // namespace utoserver::filerecords
