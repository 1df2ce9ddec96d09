#pragma once
// Uploads a chosen course picture when it must be uploaded (on a worker thread,
// so the window never waits), registers it with the server, and attaches it to
// its course once.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class UpLoadImg : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;
    void start(tree::ItemData* item, tree::ItemData* course);
    // Only the upload: the caller registers the picture (a course's cover goes
    // with the course's own request).
    void upload(tree::ItemData* item);

signals:
    void sg_item_finished(tree::ItemData* item);
    void sg_uploaded(tree::ItemData* item);

public slots:
    void slot_item_finished(int id);
    // GUI thread: the worker's upload result.
    void slot_uploaded(QString error, bool ok);

private:
    void send_file();
    void register_picture();

    tree::ItemData* item = nullptr;
    tree::ItemData* course = nullptr;
    bool then_register = true;
};
