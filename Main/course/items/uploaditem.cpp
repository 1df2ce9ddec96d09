/*
 * Copies what an upload needs out of the job and the store once, then answers the module from that
 * copy. Reports travel the other way: each on_ method posts the slot of the same purpose to the
 * item's own thread, and the slot passes the news to the VideoItem unless the upload was
 * cancelled. The two closing slots emit their signal with the item's id in either case, because
 * the queue waits for it to free the item.
 */
#include "course/items/uploaditem.h"

#include <QDebug>
#include <QFile>
#include "course/items/outputstream.h"
#include "course/items/videoitem.h"
#include "frame/common/digest.h"
#include "frame/gdata.h"

namespace {
std::atomic<int> next_id{1};
}

// Reads the job and the store directly, so it has to run on the GUI thread before the module gets
// the item. Without a store the type stays 0 and the address and storage fields stay empty.
UpLoadItem::UpLoadItem(VideoItem* video) : m_video(video), m_id(next_id++) {
    m_facts.local_path = QFile::encodeName(m_video->uto_path()).toStdString();
    m_facts.object_name = m_video->upload_key().toStdString();
    m_facts.sha256 = m_video->file_sha256().toStdString();
    m_facts.multipart = m_video->multipart_state().toStdString();
    m_stream = m_video->upload_stream();
    if (!global_data)
        return;
    m_facts.upload_type = global_data->upload_type();
    // A part size of zero or less falls back to 204800, the same value Facts starts with.
    m_facts.part_size = global_data->part_size() > 0 ? global_data->part_size() : 204800;
    const bool flow = m_facts.upload_type == kBandwidthServerUpload;
    const bool object_storage = m_facts.upload_type == 2 || m_facts.upload_type == 4;
    // The key is appended with no separator, so the domain must bring its own closing slash. For
    // other upload types the address stays empty.
    if (flow || object_storage)
        m_facts.file_url = QString::fromStdString(global_data->video_domain()).append(m_video->upload_key()).toStdString();
    if (object_storage) {
        m_facts.ali_bucket = global_data->ali_bucket();
        m_facts.ali_accesskeysecret = global_data->ali_accesskeysecret();
        m_facts.ali_accessid = global_data->ali_accessid();
        m_facts.ali_endpoint = global_data->ali_endpoint();
    }
}

std::string UpLoadItem::local_path() {
    return m_facts.local_path;
}

std::string UpLoadItem::file_url() {
    return m_facts.file_url;
}

std::string UpLoadItem::object_name() {
    return m_facts.object_name;
}

int UpLoadItem::upload_type() {
    return m_facts.upload_type;
}

// Qiniu storage is refused before an upload starts.
std::string UpLoadItem::qiniu_bucket() {
    return {};
}

std::string UpLoadItem::qiniu_accesskey() {
    return {};
}

std::string UpLoadItem::qiniu_secretkey() {
    return {};
}

// The pointer is borrowed: it is good only as long as this item lives, and null when the job gave
// no stream.
share::IUpStream* UpLoadItem::stream() {
    return m_stream.get();
}

std::string UpLoadItem::file_sha256() {
    return m_facts.sha256;
}

std::string UpLoadItem::multipart_state() {
    return m_facts.multipart;
}

bool UpLoadItem::on_multipart_state(const std::string& state) {
    // A cancelled upload's job may have stopped, and a stopped job's journal
    // takes nothing more: the module then aborts the upload rather than
    // leaving it to nobody.
    if (m_cancelled)
        return false;
    // The slot is found by name at run time, so renaming it or changing its parameters compiles
    // but breaks the call. From a module thread the call is queued, and true is returned before
    // the job has the state.
    QMetaObject::invokeMethod(this, "slot_multipart", Qt::AutoConnection,
                              Q_ARG(QString, QString::fromStdString(state)));
    return true;
}

void UpLoadItem::slot_multipart(QString state) {
    // Asked again because a cancel can come between the queued call and this slot.
    if (!m_cancelled)
        m_video->slot_multipart(state);
}

void UpLoadItem::compute_hash() {
    // The hash is worked out before the lock is taken, so a caller of hash() waits only for the
    // assignment, and gets an empty string until then.
    const QString hash = QString::fromStdString(uto::content_hash(m_video->uto_path().toStdString()));
    std::lock_guard<std::mutex> guard(m_hash_lock);
    m_hash = hash;
}

QString UpLoadItem::hash() const {
    std::lock_guard<std::mutex> guard(m_hash_lock);
    return m_hash;
}

std::string UpLoadItem::ali_bucket() {
    return m_facts.ali_bucket;
}

std::string UpLoadItem::ali_accesskeysecret() {
    return m_facts.ali_accesskeysecret;
}

std::string UpLoadItem::ali_accessid() {
    return m_facts.ali_accessid;
}

std::string UpLoadItem::ali_endpoint() {
    return m_facts.ali_endpoint;
}

int UpLoadItem::part_size() {
    return m_facts.part_size;
}

void UpLoadItem::on_upload_progress(int, int total, int done) {
    // The module gives total before done, while format_percent and the slot take done first: a
    // report with total 200 and done 50 becomes format_percent(50, 200) and slot_progress(text,
    // 50, 200).
    QMetaObject::invokeMethod(this, "slot_progress", Qt::AutoConnection,
                              Q_ARG(QString, VideoItem::format_percent(done, total)), Q_ARG(qlonglong, done),
                              Q_ARG(qlonglong, total));
}

void UpLoadItem::on_upload_finished(const std::string& key, const std::string& hash, const std::string&) {
    QMetaObject::invokeMethod(this, "slot_finished", Qt::AutoConnection,
                              Q_ARG(QString, QString::fromStdString(key)),
                              Q_ARG(QString, QString::fromStdString(hash)));
}

void UpLoadItem::on_upload_error(int, const std::string& message) {
    const QString text = QString::fromStdString(message);
    qDebug() << "upload error:" << text;
    QMetaObject::invokeMethod(this, "slot_errMsg", Qt::AutoConnection, Q_ARG(QString, text));
}

void UpLoadItem::slot_progress(QString text, qlonglong done, qlonglong total) {
    // A cancelled upload no longer speaks for its job, which may be queued anew.
    if (!m_cancelled) {
        m_video->note_upload_progress(done, total);
        QMetaObject::invokeMethod(m_video, "slot_upload_progress", Qt::AutoConnection, Q_ARG(QString, text),
                                  Q_ARG(bool, false));
    }
}

void UpLoadItem::slot_finished(QString, QString) {
    if (!m_cancelled) {
        // The address is set before the job hears of the end, so whoever reacts to that message
        // finds it in place. It is the one built in the constructor; the key and hash reported by
        // the module are not used.
        m_video->set_download_url(QString::fromStdString(m_facts.file_url));
        QMetaObject::invokeMethod(m_video, "slot_upload_progress", Qt::AutoConnection,
                                  Q_ARG(QString, tr("完成")), Q_ARG(bool, true));
    }
    // Sent for a cancelled upload too: the item then waits in the queue's cancelled list and is
    // freed only on this signal or sg_failed.
    emit sg_finished(m_id);
}

// Does not look at m_cancelled, so the queue can still show a text for an item it has just
// cancelled.
void UpLoadItem::show_failure(const QString& text) {
    QMetaObject::invokeMethod(m_video, "slot_upload_failed", Qt::AutoConnection, Q_ARG(QString, text));
}

void UpLoadItem::slot_errMsg(QString errMsg) {
    // The job tells of it (its list once, at its end).
    if (!m_cancelled)
        show_failure(errMsg);
    emit sg_failed(m_id, errMsg);
}
