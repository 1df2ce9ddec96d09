#pragma once
// Rewrites catalogue nodes: a renamed category, chapter or section, or the whole
// tree after a drag and drop.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class UpdateCourse : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;
    void start(const tree::ItemList& records);

protected:
    // The reply carries nothing the program reads.
    void handle_text(const QString& json_result, QString& errMsg) override;
};
