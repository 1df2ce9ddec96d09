#pragma once
// Fetches a course picture into its cache path. Only a complete download whose
// digest is the picture's own is reported finished.
#include <QPointer>
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class HttpDownload;

class DownLoadImg : public NetObject {
    Q_OBJECT
public:
    explicit DownLoadImg(QObject* parent = nullptr);
    // Starts the picture's download; one that is still running is dropped first.
    void start(tree::ItemData* item);
    tree::ItemData* current_item() const { return item; }

    // The address asked for: the picture's address with its digest as "v", so
    // that a changed picture bypasses caches.
    static QString address_of(const tree::ItemData& item);

signals:
    void sg_failed();
    void sg_progress(int recv, int total);
    void sg_item_finished(tree::ItemData* item);

public slots:
    void slot_item_finished();

private:
    tree::ItemData* item = nullptr;
    QPointer<HttpDownload> download;
};
