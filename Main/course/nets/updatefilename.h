/*
 * Declares a job that sends the name already stored in a record, so callers change the record
 * first.
 */
#pragma once
// Renames one file on the server.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class UpdateFileName : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;
    void start(tree::ItemData* record);

protected:
    void handle_text(const QString& json_result, QString& errMsg) override;
};
