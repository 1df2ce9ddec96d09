/*
 * Runs waiting jobs through the upload module, at most three at a time. A job waits in m_queue
 * until a timer tick or the call posted by add() lets start_next wrap it in an UpLoadItem and hand
 * it over. The item then stays in m_running, or in m_cancelled after a remove or a sign-out, until
 * its closing report arrives; take() finds it by id in either list and the slot frees it.
 * Discarding left uploads and sending single files bypass the queue and call the module directly.
 */
#include "course/items/uploadmgr.h"

#include <QDebug>
#include <QTimer>
#include <QTimerEvent>
#include "course/items/uploaditem.h"
#include "course/items/videoitem.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "share/iupload.h"

namespace {

// Gives null when there is no manager, no such module, or a module without this interface; each
// caller tests for that.
share::IUpLoad* upload_module() {
    return app_mgr ? dynamic_cast<share::IUpLoad*>(app_mgr->find_module("UpLoad")) : nullptr;
}


}  // namespace

UpLoadMgr::UpLoadMgr(QObject* parent) : QObject(parent) {}

// Made on the first call and kept until the program ends. Its timer belongs to the thread of that
// first call, which therefore has to be the GUI thread.
UpLoadMgr* UpLoadMgr::instance() {
    static UpLoadMgr* queue = new UpLoadMgr;
    return queue;
}

// Returns false, and changes nothing, when the job is already waiting.
bool UpLoadMgr::add(VideoItem* job) {
    if (m_queue.contains(job)) {
        qDebug() << "already content item ..";
        return false;
    }
    m_queue.append(job);
    if (m_timer_id == 0)
        m_timer_id = startTimer(500, Qt::CoarseTimer);
    // A free slot takes the job at once rather than at the next tick: an upload
    // that goes along with its encryption must be there before the first bytes.
    QTimer::singleShot(0, this, [this] {
        // A sign-out may have come after the job was added; it zeroes the id, and this posted call
        // then does nothing.
        if (m_timer_id != 0)
            start_next();
    });
    return true;
}

// Takes the job out of the queue whether it waits or runs. A running item is not deleted here,
// since the module still holds it; it moves to m_cancelled until the module reports.
void UpLoadMgr::remove(VideoItem* job) {
    for (UpLoadItem* item : m_running) {
        if (item->video() == job) {
            item->cancel();
            // The list is changed while it is being walked, so the break below must stay.
            m_running.removeOne(item);
            m_cancelled.append(item);
            break;
        }
    }
    m_queue.removeAll(job);
}

void UpLoadMgr::stop_for_sign_out() {
    if (m_timer_id != 0) {
        killTimer(m_timer_id);
        m_timer_id = 0;
    }
    const QString text = tr("已退出登录，上传已取消");
    // Waiting jobs have no UpLoadItem yet, so they are told directly. The false is what progress
    // reports pass as well; true marks a finished upload.
    for (VideoItem* job : m_queue)
        QMetaObject::invokeMethod(job, "slot_upload_progress", Qt::AutoConnection, Q_ARG(QString, text),
                                  Q_ARG(bool, false));
    m_queue.clear();
    for (UpLoadItem* item : m_running) {
        // Cancelled before the text is shown: from then on the item's slots pass nothing to the
        // job, so a late progress report cannot overwrite the message.
        item->cancel();
        item->show_failure(text);
        m_cancelled.append(item);
    }
    m_running.clear();
}

void UpLoadMgr::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timer_id)
        start_next();
}

// Starts one job per call. With 0, 1 or 2 items running another may start, with 3 it waits for a
// later tick. Cancelled items are not counted, so a remove frees its slot at once.
void UpLoadMgr::start_next() {
    if (m_queue.isEmpty() || m_running.size() > 2)
        return;
    if (current_upload_type() == 0) {
        // A job that came after the sign-out (an encryption that went on) has no storage to go to.
        stop_for_sign_out();
        return;
    }
    auto* item = new UpLoadItem(m_queue.takeFirst());
    // Connected and listed before the module sees the item: a report that comes at once must find
    // the id in m_running, or take() returns null and the item is not freed.
    connect(item, &UpLoadItem::sg_finished, this, &UpLoadMgr::slot_finished);
    connect(item, &UpLoadItem::sg_failed, this, &UpLoadMgr::slot_failed);
    m_running.append(item);
    if (!start_upload(item)) {
        // Nothing runs for it: free the slot; adding the job again retries it.
        m_running.removeOne(item);
        item->deleteLater();
    }
}

// True means the module has the item and will report its end, so the item must live until then.
// False means nobody else holds it and the caller frees it; a refusal with a text is shown in the
// job first.
bool UpLoadMgr::start_upload(UpLoadItem* item) {
    QString refusal;
    switch (global_data->upload_type()) {
        case kBandwidthServerUpload:
            if (auto* module = upload_module()) {
                module->flow_upload(item);
                return true;
            }
            refusal = tr("upload 未加载成功！");
            break;
        case 1:
        case 3:
            refusal = tr("七牛云上传已经不再支持，请联系管理员！");
            break;
        case 2:
        case 4:
            if (auto* module = upload_module()) {
                module->oss_upload(item);
                return true;
            }
            refusal = tr("UpLoad 未加载成功！");
            break;
        default:
            return false;
    }
    item->show_failure(refusal);
    return false;
}

// Looks in both lists, as a cancelled upload reports its end too. The caller takes over the item
// and must free it; an unknown id gives null. Returning right after removeOne keeps the loop from
// going on over a changed list.
UpLoadItem* UpLoadMgr::take(int id) {
    for (QList<UpLoadItem*>* list : {&m_running, &m_cancelled}) {
        for (UpLoadItem* item : *list) {
            if (item->id() == id) {
                list->removeOne(item);
                return item;
            }
        }
    }
    return nullptr;
}

// Counts only running and waiting uploads, so a cancelled one that has not reported yet does not
// hold the signal back. It must come after take(), or the item that just finished would still be
// counted.
void UpLoadMgr::all_finished_check() {
    if (m_running.isEmpty() && m_queue.isEmpty())
        emit sg_AllUploadfinished();
}

void UpLoadMgr::slot_finished(int iitem) {
    UpLoadItem* item = take(iitem);
    if (!item)
        return;
    all_finished_check();
    // The module may still be returning from its report: free once back in the event loop.
    item->deleteLater();
}

// Also the usual end of a cancelled item. The failure text needs no handling here, because the
// item has already passed it to its job.
void UpLoadMgr::slot_failed(int iitem, QString) {
    UpLoadItem* item = take(iitem);
    if (!item)
        return;
    item->deleteLater();
}

void UpLoadMgr::slot_error(QString errMsg) {
    if (!errMsg.isEmpty())
        uto::message_box(tr("提示"), errMsg, {tr("确定")});
}

// Returns the keys that could not be removed: if two are tried and the second fails, the list
// holds just the second. Entries with nothing to remove are skipped and not listed.
QStringList UpLoadMgr::discard_uploads(const QList<LeftUpload>& uploads) {
    share::IUpLoad* module = upload_module();
    const int type = global_data ? global_data->upload_type() : 0;
    const bool flow = type == kBandwidthServerUpload;
    const bool object_storage = type == 2 || type == 4;
    QStringList kept;
    for (const LeftUpload& left : uploads) {
        // Object storage keeps nothing of an upload that never began its parts.
        if (!flow && !(object_storage && !left.multipart.isEmpty()))
            continue;
        std::string error;
        const std::string key = left.key.toStdString();
        // Without the module each upload tried counts as not removed. The store is there at this
        // point, since type would otherwise be 0 and the entry skipped above.
        const bool gone =
            module &&
            (flow ? module->flow_discard(key, global_data->video_domain(), error)
                  : module->oss_discard(left.multipart.toStdString(), key, global_data->ali_bucket(),
                                        global_data->ali_accessid(), global_data->ali_accesskeysecret(),
                                        global_data->ali_endpoint(), error));
        if (!gone)
            kept.append(left.key);
    }
    return kept;
}

// Sends one file without a job or an item, and gives back the module's own result. A missing
// module yields false with an empty error, while an upload type that is not handled leaves the
// error as the caller set it.
bool UpLoadMgr::upload_file(const std::string& local_path, const std::string& object_name,
                            std::string& error) {
    share::IUpLoad* module = upload_module();
    switch (global_data->upload_type()) {
        case kBandwidthServerUpload:
            if (!module) {
                error.clear();
                return false;
            }
            // Pictures are fetched back from the server's picture area (image_domain(2) followed by the
            // key), so they are stored there too; the upload area would leave them unreachable.
            return module->flow_upload_file(local_path, object_name, global_data->image_domain(2), error);
        case 2:
        case 4:
            if (!module) {
                error.clear();
                return false;
            }
            return module->oss_upload_file(local_path, object_name, global_data->ali_bucket(),
                                           global_data->ali_accessid(), global_data->ali_accesskeysecret(),
                                           global_data->ali_endpoint(), global_data->image_domain(1), error);
        default:
            return false;
    }
}
