#pragma once
// Reads one node of a course: as a tree (chapters, sections and every file) or
// flat (the node's direct children and its own files). Pictures found in the
// reply are attached to the target record instead of being listed.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class GetCourseList : public NetObject {
    Q_OBJECT
public:
    GetCourseList(int id, bool no_tree) : NetObject(id), no_tree(no_tree) {}
    void start(const QString& course_uuid, tree::ItemData* target);

signals:
    void sg_list(tree::ItemList list);
    void sg_finshed_uuid(QString course_uuid);

protected:
    void handle_text(const QString& json_result, QString& errMsg) override;
    void handle_reply(const Json::Value& reply, QString& errMsg) override;

private:
    const bool no_tree;
    QString course_uuid;
    tree::ItemData* target = nullptr;
    tree::ItemList list;
};
