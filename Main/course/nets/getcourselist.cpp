/*
 * Asks for one node and turns the reply into a list, from "files_tree" when present and else from
 * the flat "courses" and "files". The list goes out with sg_list before the two end signals, and
 * target, if given, must live until the reply is read.
 */
#include "course/nets/getcourselist.h"

#include <json/value.h>
#include "course/data/treejson.h"
#include "course/nets/catalogbodies.h"
#include "frame/jsonutil.h"
#include "share/inet.h"

void GetCourseList::start(const QString& uuid, tree::ItemData* node) {
    course_uuid = uuid;
    target = node;
    Json::Value body;
    body["account_id"] = nets::account_id();
    body["course_uuid"] = uuid.toStdString();
    body["no_tree"] = no_tree;
    send(&share::INet::get_course_list, body);
}

void GetCourseList::handle_text(const QString& json_result, QString& errMsg) {
    nets::log_text("course list reply", json_result);
    NetObject::handle_text(json_result, errMsg);
}

void GetCourseList::handle_reply(const Json::Value& reply, QString& errMsg) {
    list.clear();
    if (uto::json_has(reply, "files_tree")) {
        const Json::Value& files_tree = reply["files_tree"];
        // Pictures of an earlier reading go before the parser attaches those of this reply.
        if (target)
            target->images.clear();
        QString root;
        if (uto::json_has(files_tree, "myself")) {
            root = uto::json_text(uto::json_has(files_tree["myself"], "uuid") ? files_tree["myself"]["uuid"]
                                                                                : Json::Value());
            // A reply for another node ends with errMsg set and no signal sent from here. Without
            // "myself" there is no check and root stays empty.
            if (root != course_uuid) {
                errMsg = tr("查询接口返回节点不对应！");
                return;
            }
        }
        tree::parse_course_tree_node(files_tree, -1, root, target, list);
    } else {
        if (uto::json_has(reply, "courses"))
            tree::parse_node_list(reply["courses"], list);
        if (uto::json_has(reply, "files"))
            tree::parse_file_list(reply["files"], 0, target, list);
    }
    emit sg_list(list);
    emit sg_finshed_uuid(course_uuid);
    emit sg_finished(id);
}
