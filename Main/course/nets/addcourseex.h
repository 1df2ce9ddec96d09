#pragma once
// Creates a course together with its cover picture's record; the course gets
// its row in the catalogue tree when the server has it.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class AddCourseEx : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;
    // Either may be null.
    void start(tree::ItemData* course, tree::ItemData* image);

protected:
    Json::Value body() const;
    void handle_text(const QString& json_result, QString& errMsg) override;

    tree::ItemData* course = nullptr;
    tree::ItemData* image = nullptr;
};
