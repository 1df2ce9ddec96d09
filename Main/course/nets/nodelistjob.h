#pragma once
// Sends a list of catalogue nodes; the reply carries nothing the program reads.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class NodeListJob : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;

protected:
    using NodeObject = Json::Value (*)(const tree::ItemData&, int);
    void send_nodes(BodyCall call, const tree::ItemList& records, NodeObject object);
    void handle_text(const QString& json_result, QString& errMsg) override;
};
