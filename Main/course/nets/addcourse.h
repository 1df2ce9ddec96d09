#pragma once
// Creates catalogue nodes: categories, sub-categories, chapters and sections.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class AddCourse : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;
    void start(const tree::ItemList& records);

protected:
    // The reply carries nothing the program reads.
    void handle_text(const QString& json_result, QString& errMsg) override;
};
