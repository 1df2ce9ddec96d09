/*
 * Deletes one record on the server, then takes its row out of the tree and passes on the new used
 * space. The record pointer is kept from start until the reply, so the record must live that long.
 */
#include "course/nets/deletecourseex.h"

#include "course/data/treeview.h"
#include "course/nets/catalogbodies.h"
#include "frame/jsonutil.h"
#include "share/inet.h"

void DeleteCourseEx::start(tree::ItemData* item) {
    if (!item)
        return;
    record = item;
    Json::Value body(Json::objectValue);
    body["account_id"] = nets::account_id();
    // Files are addressed by their own uuid, nodes as the course of everything below them.
    body[record->category == tree::kFile ? "uuid" : "course_uuid"] = record->uuid.toStdString();
    nets::log_text("delete body", QString::fromStdString(uto::write_json(body)));
    send(&share::INet::delete_course_ex, body);
}

void DeleteCourseEx::handle_text(const QString& json_result, QString& errMsg) {
    nets::log_text("delete reply", json_result);
    // The row goes before the text is parsed, so an unreadable reply does not keep it.
    if (tree::TreeView::alive(record->tree_view))
        record->tree_view->remove_record(record);
    // No text means no used space to read, so the job ends here.
    if (json_result.isEmpty()) {
        emit sg_finished(id);
        return;
    }
    NetObject::handle_text(json_result, errMsg);
}

void DeleteCourseEx::handle_reply(const Json::Value& reply, QString&) {
    nets::take_used_space(reply);
    emit sg_finished(id);
}
