/*
 * Moves a picture file to storage on a worker thread, then registers its record with the server or
 * hands it back to the caller. start() and upload() share send_file(), and then_register decides
 * which way slot_uploaded goes on. The item and course pointers are kept across these asynchronous
 * steps, so both records must outlive the job.
 */
#include "course/nets/uploadimg.h"

#include <QDebug>
#include <QFile>
#include "course/items/uploadmgr.h"
#include "course/nets/filelistjob.h"
#include "frame/gdata.h"
#include "frame/net/netcall.h"
#include "frame/net/netmgr.h"

void UpLoadImg::start(tree::ItemData* picture, tree::ItemData* owner) {
    if (!picture || !owner)
        return;
    item = picture;
    course = owner;
    then_register = true;
    if (!item->need_upload) {
        register_picture();
        return;
    }
    send_file();
}

void UpLoadImg::upload(tree::ItemData* picture) {
    if (!picture)
        return;
    item = picture;
    then_register = false;
    send_file();
}

void UpLoadImg::send_file() {
    // Path and key are copied here so that the worker does not read the record.
    const std::string path = QFile::encodeName(item->file_path).toStdString();
    const std::string key = item->upload_key.toStdString();
    uto::start_worker([this, path, key] {
        std::string error;
        const bool ok = UpLoadMgr::upload_file(path, key, error);
        // Queued, so the record changes and the signals go out on this object's thread.
        QMetaObject::invokeMethod(this, "slot_uploaded", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(error)), Q_ARG(bool, ok));
    });
}

void UpLoadImg::slot_uploaded(QString error, bool ok) {
    if (!ok) {
        show_error(error.isEmpty() ? tr("图片上传失败！") : error);
        return;
    }
    item->upload_finished = true;
    item->need_upload = false;
    item->download_url = QString::fromStdString(global_data->image_domain(2)) + item->upload_key;
    if (then_register)
        register_picture();
    else
        emit sg_uploaded(item);
}

void UpLoadImg::register_picture() {
    FileListJob* job = nullptr;
    // An id other than -1 or the on_server flag leads to an update; id -1 with the flag unset
    // leads to an add.
    if (item->id != -1 || item->on_server) {
        auto* update = NetMgr::instance()->create_job<UpdateFiles>();
        update->start({item});
        job = update;
    } else {
        item->parent_uuid = course->uuid;
        auto* add = NetMgr::instance()->create_job<AddFiles>();
        add->start({item});
        job = add;
    }
    connect(job, &NetObject::sg_finished, this, &UpLoadImg::slot_item_finished);
}

void UpLoadImg::slot_item_finished(int) {
    // An updated picture may already be attached, so this check keeps it from being listed twice.
    if (!course->images.contains(item))
        course->images.append(item);
    emit sg_item_finished(item);
    qDebug() << " upload finished ..";
}
