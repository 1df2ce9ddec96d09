/*
 * Runs one shared query over the licences table and hands its rows on as JSON or as CSV text.
 * read_filter turns a request body into a RecordFilter; records and records_csv pass such a filter
 * to each_record, which binds it and calls back once per row. Both callbacks pick columns by
 * position, so the order of the SELECT list is a contract with the two of them. Rows come by
 * descending id, and before_id carries the place in that order from one page or part to the next.
 */
#include "watchrecords.h"
#include <algorithm>
#include <functional>
#include "csv.h"
#include "jsonutil.h"

namespace utoserver::viewers {

namespace {

void each_record(Connection& db, int64_t account, const RecordFilter& filter,
                 const std::function<void(const Stmt&)>& take) {
    // The left joins keep a record whose viewer, file, node or device row is gone; COALESCE then
    // gives an empty name. Each optional condition is switched off by its neutral value, 0 or ''.
    // The time range is half open: from 100 and to 200 take asked_at 100 to 199.
    Stmt rows(
        db,
        "SELECT l.id, l.asked_at, l.viewer_id, COALESCE(v.name, ''), COALESCE(v.display_name, ''), "
        "l.video_uuid, "
        "COALESCE(f.name, ''), l.course_uuid, COALESCE(n.name, ''), l.device_id, COALESCE(d.label, ''), "
        "l.address, l.refused, l.expires_at, l.renewed_at, l.seconds, l.ended_at, l.ended FROM licences l "
        "LEFT JOIN viewers v ON v.id = l.viewer_id LEFT JOIN files f ON f.account_id = l.account_id AND "
        "f.uuid = "
        "l.video_uuid LEFT JOIN nodes n ON n.account_id = l.account_id AND n.uuid = l.course_uuid LEFT JOIN "
        "devices d ON d.id = l.device_id WHERE l.account_id = ?1 AND (l.viewer_id = ?2 OR ?2 = 0) AND "
        "(l.course_uuid = "
        "?3 OR ?3 = '') AND (l.asked_at >= ?4 OR ?4 = 0) AND (l.asked_at < ?5 OR ?5 = 0) AND (l.id < ?6 OR "
        "?6 = "
        "0) ORDER BY l.id DESC LIMIT ?7");
    rows.bind(1, account)
        .bind(2, filter.viewer)
        .bind(3, filter.course)
        .bind(4, filter.from)
        .bind(5, filter.to);
    rows.bind(6, filter.before_id).bind(7, filter.limit);
    while (rows.step()) take(rows);
}

}  // namespace

Status read_filter(const Json::Value& body, int64_t most, RecordFilter& filter) {
    // An absent or null member leaves the value already in the filter; a negative or non-integer
    // one makes the whole request fail.
    const auto number = [&](const char* key, int64_t& into) {
        if (!body.isMember(key) || body[key].isNull())
            return true;
        const auto value = json::integer(body, key);
        if (!value || *value < 0)
            return false;
        into = *value;
        return true;
    };
    // Set before the members are read, so a caller with a small `most` does not fail on the
    // default: with most = 50, a request without a limit gets 50.
    filter.limit = std::min<int64_t>(100, most);
    if (!number("viewer_id", filter.viewer) || !number("from", filter.from) || !number("to", filter.to) ||
        !number("before_id", filter.before_id) || !number("limit", filter.limit) || filter.limit < 1 ||
        filter.limit > most)
        return fail(400, "查询条件无效");
    // value_or hides a member of the wrong kind, so the next check tells it from an absent one.
    // The 128 counts bytes, not characters.
    filter.course = json::text(body, "course_uuid").value_or("");
    if (!json::text_or_absent(body, "course_uuid") || filter.course.size() > 128)
        return fail(400, "查询条件无效");
    return {};
}

Json::Value records(Connection& db, int64_t account, const RecordFilter& filter) {
    Json::Value out(Json::arrayValue);
    each_record(db, account, filter, [&](const Stmt& row) {
        Json::Value r;
        r["id"] = Json::Int64(row.int64(0));
        r["asked_at"] = Json::Int64(row.int64(1));
        r["viewer_id"] = Json::Int64(row.int64(2));
        r["viewer_name"] = row.text(3);
        r["viewer_display_name"] = row.text(4);
        r["video_uuid"] = row.text(5);
        r["video_name"] = row.text(6);
        r["course_uuid"] = row.text(7);
        r["course_name"] = row.text(8);
        r["device_id"] = Json::Int64(row.int64(9));
        r["device_label"] = row.text(10);
        r["address"] = row.text(11);
        r["refused"] = row.text(12);
        r["expires_at"] = Json::Int64(row.int64(13));
        r["renewed_at"] = Json::Int64(row.int64(14));
        r["seconds"] = Json::Int64(row.int64(15));
        r["ended_at"] = Json::Int64(row.int64(16));
        r["ended"] = row.text(17);
        out.append(r);
    });
    return out;
}

CsvPart records_csv(Connection& db, int64_t account, const RecordFilter& filter) {
    CsvPart part;
    if (filter.before_id == 0)
        part.text = csv::header() + csv::row({"时间", "学员编号", "学员", "显示名称", "课程", "视频", "设备",
                                              "地址", "结果", "拒绝原因", "观看秒数", "结束", "结束原因"});
    // One record beyond the part tells whether another part follows.
    RecordFilter one_more = filter;
    // With a limit of 2 and ids 9, 8, 7, the query yields all three: 9 and 8 are written, 7 only
    // sets `more`, and before_id stays 8, so the next part begins at 7.
    ++one_more.limit;
    each_record(db, account, one_more, [&](const Stmt& row) {
        if (part.rows == filter.limit) {
            part.more = true;
            return;
        }
        ++part.rows;
        part.before_id = row.int64(0);
        // An empty `refused` column is what marks a licence as given.
        const bool given = row.text(12).empty();
        part.text += csv::row({csv::time_text(row.int64(1)), "#" + std::to_string(row.int64(2)), row.text(3),
                               row.text(4), row.text(8), row.text(6), row.text(10), row.text(11),
                               given ? "许可" : "拒绝", row.text(12), std::to_string(row.int64(15)),
                               csv::time_text(row.int64(16)), row.text(17)});
    });
    return part;
}

}  // namespace utoserver::viewers
