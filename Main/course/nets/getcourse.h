#pragma once
// Reads the whole catalogue (categories, sub-categories, courses) and rebuilds
// the catalogue tree from it.
#include <QPointer>
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

namespace tree {
class TreeView;
}

class GetCourse : public NetObject {
    Q_OBJECT
public:
    GetCourse(int id, tree::TreeView* view) : NetObject(id), view(view) {}
    void start();
    const tree::ItemList& records() const { return list; }

protected:
    void handle_reply(const Json::Value& reply, QString& errMsg) override;

private:
    tree::TreeView* view;
    tree::ItemList list;
};
