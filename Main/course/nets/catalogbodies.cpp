/*
 * Builds the JSON objects that the catalogue and file requests send, with small helpers for their
 * replies. Nodes share node_common, and the add, update and course objects put their own members
 * on top; files have a separate builder. list_body takes a builder as a function pointer and
 * applies it to each non-null record. The builders read the records and change nothing in them.
 */
#include "course/nets/catalogbodies.h"

#include <QDebug>
#include "frame/common/common.h"
#include "frame/gdata.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "share/iuser.h"

namespace nets {

namespace {

// The server never holds an empty parent: top level is "0" there, and a record
// without a known parent is shown at top level here.
QString parent_or_top(const QString& parent_uuid) {
    return parent_uuid.isEmpty() ? QStringLiteral("0") : parent_uuid;
}

Json::Value text(const QString& value) {
    return Json::Value(value.toStdString());
}

void node_common(Json::Value& node, const tree::ItemData& record, int account) {
    node["account_id"] = account;
    node["uuid"] = text(uuid_or_fresh(record));
    node["parent_uuid"] = text(parent_or_top(record.parent_uuid));
    node["category"] = record.category;
    node["name"] = text(record.name);
    node["on_sale"] = record.on_sale;
    node["discrible"] = text(record.discrible);
    node["status"] = record.status;
    node["order_num"] = server_order(record);
    node["files_num"] = record.files_num;
    node["files_size"] = Json::Int64(record.files_size);
}

}  // namespace

int account_id() {
    // Both pointers are tested, so this also works before the manager or its user exists.
    return app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
}

QString uuid_or_fresh(const tree::ItemData& record) {
    // A record without a uuid gets a new one at each call, so two bodies built from it carry
    // different uuids.
    return record.uuid.isEmpty() ? uto::new_uuid_text() : record.uuid;
}

Json::Int64 server_order(const tree::ItemData& record) {
    // The subtraction turns the order round: keys 1 and 2 go out as 999 and 998. The key is
    // widened first, so the sum is done in 64 bits.
    return tree::kOrderBase - Json::Int64(record.order_num);
}

Json::Value add_node_object(const tree::ItemData& record, int account) {
    Json::Value node(Json::objectValue);
    node_common(node, record, account);
    node["file_path"] = "";
    return node;
}

Json::Value update_node_object(const tree::ItemData& record, int account) {
    Json::Value node(Json::objectValue);
    node["id"] = record.id;
    node_common(node, record, account);
    node["file_path"] = text(record.file_path);
    node["preimg_uuid"] = text(record.preimg_uuid);
    return node;
}

Json::Value course_object(const tree::ItemData& record, int account) {
    Json::Value node = add_node_object(record, account);
    // Overwrites the empty path that add_node_object put under the same key.
    node["file_path"] = text(record.file_path);
    node["remark1"] = text(record.remark1);
    node["remark2"] = text(record.remark2);
    return node;
}

Json::Value file_object(const tree::ItemData& record, int account, bool with_id) {
    Json::Value file(Json::objectValue);
    if (with_id)
        file["id"] = record.id;
    file["account_id"] = account;
    file["uuid"] = text(uuid_or_fresh(record));
    // An empty parent goes out empty here; the "0" of parent_or_top is for nodes.
    file["course_uuid"] = text(record.parent_uuid);
    file["name"] = text(record.name);
    file["md5"] = text(record.md5);
    file["src_md5"] = text(record.src_md5);
    file["size"] = Json::Int64(record.size);
    file["duration"] = record.duration;
    file["on_sale"] = record.on_sale;
    file["discrible"] = text(record.discrible);
    file["status"] = record.status;
    file["order_num"] = server_order(record);
    file["file_path"] = text(record.file_path);
    // The low byte alone is sent: 0x102 would go out as 2.
    file["file_type"] = record.file_type & 0xFF;
    file["uto_path"] = text(record.uto_path);
    file["upload_key"] = text(record.upload_key);
    file["upload_finished"] = record.upload_finished ? 1 : 0;
    file["download_url"] = text(record.download_url);
    return file;
}

Json::Value list_body(const char* key, const tree::ItemList& records,
                      Json::Value (*object)(const tree::ItemData&, int), int account) {
    Json::Value body(Json::objectValue);
    // The member is made an array before anything is appended, so that no records gives [] and not
    // null.
    Json::Value& list = body[key] = Json::Value(Json::arrayValue);
    for (const tree::ItemData* record : records) {
        if (record)
            list.append(object(*record, account));
    }
    return body;
}

void take_used_space(const Json::Value& reply) {
    if (!uto::json_has(reply, "used_space"))
        return;
    const Json::Value& used = reply["used_space"];
    // isInt64 comes first because asInt64 throws on text; such a reply leaves the stored value as
    // it is.
    if (used.isInt64() && global_data)
        global_data->set_used_space(used.asInt64());
}

void log_text(const char* what, const QString& text) {
    constexpr int kLimit = 4096;
    qDebug().noquote() << what << (text.size() > kLimit ? text.left(kLimit) + "…" : text);
}

}  // namespace nets
