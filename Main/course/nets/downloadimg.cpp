/*
 * Sets up one HttpDownload per picture, with its digest and a size limit, and passes its signals
 * on. The picture record must outlive the download, since its pointer goes out with
 * sg_item_finished.
 */
#include "course/nets/downloadimg.h"

#include <QUrl>
#include <QUrlQuery>
#include "course/nets/httpdownload.h"

namespace {
// Pictures are at most 1 MiB when chosen; anything far larger is not one.
constexpr qint64 kPictureLimit = 16LL << 20;
}  // namespace

DownLoadImg::DownLoadImg(QObject* parent) : NetObject(0) {
    setParent(parent);
}

QString DownLoadImg::address_of(const tree::ItemData& item) {
    QUrl url(item.download_url.trimmed());
    // The query starts from the address's own, so a.png?t=1 with digest ab12 becomes
    // a.png?t=1&v=ab12.
    QUrlQuery query(url);
    query.addQueryItem("v", item.src_md5);
    url.setQuery(query);
    return url.toString();
}

void DownLoadImg::start(tree::ItemData* picture) {
    if (!picture)
        return;
    delete download;
    item = picture;
    download = new HttpDownload(address_of(*item), item->file_path, this);
    download->set_expected_md5(item->src_md5);
    download->set_size_limit(kPictureLimit);
    connect(download, &HttpDownload::sg_finished, this, &DownLoadImg::slot_item_finished);
    connect(download, &HttpDownload::sg_failed, this, &DownLoadImg::sg_failed);
    connect(download, &HttpDownload::sg_progress, this, &DownLoadImg::sg_progress);
    download->start();
}

void DownLoadImg::slot_item_finished() {
    emit sg_item_finished(item);
}
