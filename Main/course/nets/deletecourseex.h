#pragma once
// Deletes a node with everything below it, or one file.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class DeleteCourseEx : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;
    // Nothing is sent without a record.
    void start(tree::ItemData* record);

protected:
    void handle_text(const QString& json_result, QString& errMsg) override;
    void handle_reply(const Json::Value& reply, QString& errMsg) override;

private:
    tree::ItemData* record = nullptr;
};
