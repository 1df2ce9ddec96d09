/*
 * Asks for the whole catalogue on a worker thread, parses each branch of "course_tree" and
 * rebuilds the view if it still exists. The list is cleared first, so a reply without the tree
 * gives an empty one.
 */
#include "course/nets/getcourse.h"

#include <json/value.h>
#include "course/data/treejson.h"
#include "course/data/treeview.h"
#include "frame/jsonutil.h"
#include "frame/net/netcall.h"
#include "share/inet.h"

void GetCourse::start() {
    uto::start_worker([this] {
        request([](share::INet& net, std::string& result) { return net.get_course(result); });
    });
}

void GetCourse::handle_reply(const Json::Value& reply, QString&) {
    list.clear();
    if (uto::json_has(reply, "course_tree") && reply["course_tree"].isArray()) {
        for (const Json::Value& branch : reply["course_tree"]) tree::parse_catalogue_node(branch, 0, list);
    }
    if (tree::TreeView::alive(view))
        view->rebuild(list, QString());
    emit sg_finished(id);
}
