#pragma once
// The members every catalogue and file request writes for a record. Order
// numbers go out as 1000 − key; an empty uuid goes out as a fresh one that is
// not kept; "account_id" is always the signed-in account, never the record's.
#include <QString>
#include <json/value.h>
#include "course/data/itemdata.h"

namespace nets {

// The signed-in account's id, 0 when signed out.
int account_id();

QString uuid_or_fresh(const tree::ItemData& record);
Json::Int64 server_order(const tree::ItemData& record);

// A node for "add_course" (file path always empty).
Json::Value add_node_object(const tree::ItemData& record, int account);
// A node for "update_course": with "id", the record's file path and "preimg_uuid".
Json::Value update_node_object(const tree::ItemData& record, int account);
// The "course" member of the extended course requests.
Json::Value course_object(const tree::ItemData& record, int account);
// A file record ("image" member, "add_files" and "update_files" entries).
Json::Value file_object(const tree::ItemData& record, int account, bool with_id);

// {"courses": [...]} or {"files": [...]} with one object per record.
Json::Value list_body(const char* key, const tree::ItemList& records,
                      Json::Value (*object)(const tree::ItemData&, int), int account);

// A 64-bit whole number of "used_space", if the reply carries one; the store
// and the account line are updated.
void take_used_space(const Json::Value& reply);

// Debug lines carry replies and bodies, but no more than their first few KiB.
void log_text(const char* what, const QString& text);

}  // namespace nets
