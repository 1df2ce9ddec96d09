#include "course/items/videoitem.h"

#include <QDebug>
#include <algorithm>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QFileInfo>
#include <QSet>
#include "course/items/encrypt.h"
#include "course/items/encryptconfig.h"
#include "course/items/outputstream.h"
#include "course/items/uploadmgr.h"
#include "course/items/videoformats.h"
#include "course/nets/filelistjob.h"
#include "course/nets/getcourselist.h"
#include "frame/common/digest.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/net/netcall.h"
#include "frame/net/netmgr.h"
#include "share/icommon.h"
#include "share/iuser.h"

namespace {

QSet<VideoItem*>& jobs() {
    static QSet<VideoItem*> all;
    return all;
}

}  // namespace

VideoItem::VideoItem(int course_id, tree::ItemData* data, bool need_encrypt, QObject* parent)
    : QObject(parent), m_course_id(course_id), m_data(data), m_need_encrypt(need_encrypt) {
    jobs().insert(this);
}

VideoItem::VideoItem(QObject* parent) : VideoItem(-1, new tree::ItemData, false, parent) {
    m_data->on_server = true;  // only the upload: nothing to register
}

VideoItem::~VideoItem() {
    jobs().remove(this);
    // A worker may still be encrypting: it owns the adapter with us and ends
    // within a segment; its reports find no job and are dropped.
    if (m_encrypt)
        m_encrypt->stop();
    // Its upload may run already (it goes along with the encryption): it must
    // never report to a job that is gone.
    UpLoadMgr::instance()->remove(this);
    close_stream();
}

QList<VideoItem*> VideoItem::live_jobs() {
    return jobs().values();
}

void VideoItem::stop_all_jobs() {
    for (VideoItem* job : live_jobs()) {
        if (!job->m_stopped && job->m_state != kFinished)
            job->stop();
    }
}

QString VideoItem::format_percent(qint64 current, qint64 total) {
    return uto::format_percent(current, total);
}

std::shared_ptr<OutputStream> VideoItem::upload_stream() const {
    return m_stream;  // released once the file is encrypted
}

void VideoItem::close_stream() {
    if (m_stream) {
        // Its reader is cancelled first, so it reports a cancellation, not a failure.
        UpLoadMgr::instance()->remove(this);
        m_stream->close();
    }
    m_stream.reset();
}

double VideoItem::encrypt_share() const {
    if (!m_need_encrypt || m_encrypted || m_data->upload_finished)
        return 1.0;
    return m_total > 0 ? qBound(0.0, double(m_current) / double(m_total), 1.0) : 0.0;
}

double VideoItem::upload_share() const {
    if (m_data->upload_finished)
        return 1.0;
    return m_upload_total > 0 ? qBound(0.0, double(m_upload_done) / double(m_upload_total), 1.0) : 0.0;
}

void VideoItem::note_upload_progress(qint64 done, qint64 total) {
    // The first report is where the server stood: what it held came before.
    if (!m_upload_started && total > 0) {
        m_upload_started = true;
        m_upload_carried = qBound(0.0, double(done) / double(total), 1.0);
    }
    m_upload_done = done;
    m_upload_total = total;
}

QString VideoItem::file_sha256() const {
    std::lock_guard<std::mutex> guard(m_digest_lock);
    return m_sha256;
}

void VideoItem::reset_failed() {
    if (m_state == kFailed && !m_stopped) {
        m_state = kWaiting;
        m_encrypt_failed = false;
        m_failure.clear();
        refresh_labels();
    }
}

QString VideoItem::failure() const {
    return is_refused() ? m_refusal : m_failure;
}

void VideoItem::refuse(const QString& why) {
    m_refusal = why;
    refresh_labels();
}

bool VideoItem::output_pending() const {
    // An unfinished file an earlier run left is where the next run goes on.
    return m_need_encrypt && !m_encrypting && !m_encrypted && !m_data->upload_finished &&
           m_checkpoint.isEmpty() && (m_state == kWaiting || m_state == kFailed);
}

void VideoItem::go_on_from(const QString& checkpoint, qint64 kept) {
    m_checkpoint = checkpoint;
    m_kept = kept;
}

void VideoItem::slot_checkpoint(QString checkpoint) {
    // A stop ends the run, not the file: the last checkpoint is where the next run goes on.
    if (!m_encrypted) {
        m_checkpoint = checkpoint;
        emit sg_changed();
    }
}

void VideoItem::slot_multipart(QString state) {
    // The journal keeps it (WorkList::record), so that a later run goes on with the upload.
    if (state != m_multipart) {
        m_multipart = state;
        refresh_labels();
    }
}

void VideoItem::slot_resumed(qlonglong kept, qlonglong total) {
    m_kept = kept;
    if (m_stopped)
        return;
    m_current = kept;
    m_total = total;
    m_encrypt_carried = total > 0 ? qBound(0.0, double(kept) / double(total), 1.0) : 0.0;
    refresh_labels();
}

void VideoItem::adopt_output(const QString& md5, const QString& sha256, qint64 size) {
    m_data->md5 = md5;
    m_data->size = size;
    {
        std::lock_guard<std::mutex> guard(m_digest_lock);
        m_sha256 = sha256;
    }
    m_encrypted = true;
    m_current = m_total = size;  // shown as fully encrypted
    m_encrypt_carried = 1.0;
    if (m_data->upload_finished)
        m_upload_carried = 1.0;
    refresh_labels();
}

void VideoItem::run(qint64 space_beside) {
    if (m_stopped || (m_state != kWaiting && m_state != kFailed))
        return;
    if (is_refused()) {
        fail(m_refusal);
        return;
    }
    // Work already done by an earlier attempt is not done again.
    if (m_data->upload_finished) {
        m_state = kRunning;
        register_file();
        return;
    }
    const qint64 remaining =
        (app_mgr && app_mgr->user() ? app_mgr->user()->remaining_space() : 0) - std::max<qint64>(0, space_beside);
    if (m_data->src_size > remaining) {
        fail(tr("余量空间不足 当前所需空间为%1, 剩余空间%2")
                 .arg(uto::format_megabytes(m_data->src_size), uto::format_megabytes(remaining)));
        return;
    }
    m_state = kRunning;
    m_encrypt_failed = false;
    refresh_labels();
    if (m_encrypting)
        return;  // an earlier start's encryption goes on, and its end carries the job on
    if (m_encrypted) {
        queue_upload();
        return;
    }
    if (!m_need_encrypt) {
        // Uploaded as it is: its digests are read once, off the GUI thread.
        const QString path = m_data->uto_path;
        const QPointer<VideoItem> job(this);
        m_encrypting = true;
        uto::start_worker([job, path] { report_file(job, path, true, QString(), {}); });
        return;
    }
    const int account = app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
    uto::EncryptionRun facts = uto::encryption_run(*m_data, account, m_course_id);
    facts.checkpoint = m_checkpoint;
    // Made here, on the GUI thread, so the adapter's guard on this job is taken
    // where the job can be deleted; the worker shares the adapter and never
    // touches the job itself.
    m_encrypt = std::make_shared<Encrypt>(this, 0);
    // The bandwidth server takes the file while it is written: the upload starts
    // with the encryption instead of after it.
    const bool streamed = current_upload_type() == kBandwidthServerUpload;
    if (streamed) {
        m_stream = std::make_shared<OutputStream>();
        m_encrypt->stream_to(m_stream);
    }
    const std::shared_ptr<Encrypt> encrypt = m_encrypt;
    const QPointer<VideoItem> job(this);
    m_encrypting = true;
    if (uto::is_first_generation(m_data->upload_key))
        uto::start_worker([job, encrypt, facts] { encrypt_legacy(job, *encrypt, facts); });
    else
        uto::start_worker([job, encrypt, facts] { fetch_key_and_encrypt(job, *encrypt, facts); });
    if (streamed)
        queue_upload();
}

void VideoItem::fetch_key_and_encrypt(const QPointer<VideoItem>& job, Encrypt& encrypt,
                                      const uto::EncryptionRun& facts) {
    const uto::KeyReply reply = uto::fetch_content_key(facts);
    if (!reply.error.isEmpty()) {
        QMetaObject::invokeMethod(qApp, [job, why = reply.error] {
            if (job)
                job->slot_showError(why);
        });
        return;
    }
    run_encryption(job, encrypt, facts, uto::second_generation_config(facts, reply.video_version), false,
                   reply.key.toStdString());
}

void VideoItem::encrypt_legacy(const QPointer<VideoItem>& job, Encrypt& encrypt, const uto::EncryptionRun& facts) {
    run_encryption(job, encrypt, facts, uto::first_generation_config(facts), true, std::string());
}

void VideoItem::run_encryption(const QPointer<VideoItem>& job, Encrypt& encrypt, const uto::EncryptionRun& facts,
                               Json::Value config, bool first_generation, const std::string& key) {
    // A stop that came before this point makes the start fail at once.
    encrypt.apply_config(config);
    const bool ok = first_generation ? encrypt.start() : encrypt.start_uto6(key.c_str());
    QString error;
    uto::FileDigests digests;
    if (ok) {
        // Taken from the bytes as they were written: no second read of the file.
        digests.md5 = encrypt.file_md5();
        digests.sha256 = encrypt.file_sha256();
        // An upload that falls back to the file on disk may open it now.
        if (encrypt.stream())
            encrypt.stream()->finish(digests.sha256);
    } else {
        error = QString::fromStdString(encrypt.error());
        qDebug() << error << facts.file_path;
    }
    report_file(job, facts.uto_path, ok, error, digests);
}

void VideoItem::report_file(const QPointer<VideoItem>& job, const QString& path, bool ok, const QString& error,
                            uto::FileDigests digests) {
    qlonglong size = 0;
    if (ok) {
        if (digests.md5.empty() || digests.sha256.empty())
            digests = uto::file_digests(path.toStdString());
        qDebug() << "md5:" << QString::fromStdString(digests.md5);
        size = QFileInfo(path).size();
        ok = !digests.md5.empty();
    }
    const QString why = ok || !error.isEmpty() ? error : tr("读取本地文件失败：%1").arg(path);
    // Through the application object: the job is looked at only on the GUI thread,
    // where it is either there or known to be gone.
    QMetaObject::invokeMethod(qApp, [job, ok, why, digests, size] {
        if (job)
            job->slot_encrypted(ok, why, QString::fromStdString(digests.md5),
                                QString::fromStdString(digests.sha256), size);
    });
}

void VideoItem::stop() {
    if (m_encrypt)
        m_encrypt->stop();  // the library takes a stop from any thread, even before its start
    UpLoadMgr::instance()->remove(this);
    close_stream();
    const bool was_running = m_state == kRunning && !m_stopped;
    m_stopped = true;
    if (was_running)
        emit sg_finished();
}

void VideoItem::fail(const QString& why) {
    if (m_stopped)
        return;
    m_state = kFailed;
    m_upload_queued = false;
    m_failure = why;
    refresh_labels();
    emit sg_failed(why);
}

void VideoItem::queue_upload() {
    if (m_stopped || m_upload_queued || m_data->upload_finished)
        return;
    m_upload_queued = true;
    UpLoadMgr::instance()->add(this);
}

void VideoItem::slot_progress(int, qlonglong current, qlonglong total) {
    if (m_stopped)
        return;
    m_current = current;
    m_total = total;
    refresh_labels();
    // The upload is handed over with the encryption's end (slot_encrypted), a moment
    // after 100 %: by then the file's digests are known and go with it, so the upload
    // need not read the whole file once more to compute them.
}

void VideoItem::slot_encrypted(bool ok, QString error, QString md5, QString sha256, qlonglong size) {
    m_encrypting = false;
    // The worker has ended: the adapter, and the stream it holds, are needed no more.
    m_encrypt.reset();
    if (m_stopped)
        return;
    if (!ok) {
        close_stream();  // an upload that went along with the encryption has nothing to send
        // The stream may have carried the whole file to the server before the file on
        // disk failed: that upload belongs to no local file, and the next start sends anew.
        if (m_data->upload_finished) {
            m_data->upload_finished = false;
            m_upload_text.clear();
        }
        m_encrypt_failed = m_need_encrypt;
        fail(error.isEmpty() ? tr("加密失败") : error);
        return;
    }
    m_data->md5 = md5;
    m_data->size = size;
    {
        std::lock_guard<std::mutex> guard(m_digest_lock);
        m_sha256 = sha256;
    }
    m_encrypted = true;
    m_checkpoint.clear();
    // Its reader keeps the stream while it sends the last bytes; the job needs it no more.
    m_stream.reset();
    refresh_labels();
    if (m_state == kFailed)
        return;  // its upload failed meanwhile: the next start of the list sends the file
    queue_upload();
    if (m_data->upload_finished)
        register_file();  // the upload was quicker than the digest
}

void VideoItem::slot_showError(QString errMsg) {
    m_encrypting = false;
    m_encrypt.reset();
    close_stream();  // no key, no file: an upload that went along has nothing to send
    fail(errMsg);
}

void VideoItem::slot_upload_progress(QString text, bool finished) {
    if (m_stopped)
        return;
    m_upload_text = text;
    if (finished) {
        m_upload_text = tr("上传完成");
        m_data->upload_finished = true;
        m_upload_queued = false;
        register_file();
    }
    refresh_labels();
}

void VideoItem::slot_upload_failed(QString text) {
    if (m_stopped)
        return;
    m_upload_text = text;
    fail(text.isEmpty() ? tr("上传失败") : text);
}

void VideoItem::register_file() {
    if (m_stopped || m_data->on_server)
        return;
    if (m_need_encrypt && !m_encrypted)
        return;  // the digest of the protected file comes with the end of the encryption
    if (m_check_registration) {
        auto* list = NetMgr::instance()->create_job<GetCourseList>(true);
        connect(list, &GetCourseList::sg_list, this, [this](const tree::ItemList& files) {
            if (m_stopped)
                return;
            m_check_registration = false;
            for (const tree::ItemData* file : files) {
                if (file->uuid == m_data->uuid) {
                    m_data->on_server = true;
                    slot_updateToService_Finished(0);
                    return;
                }
            }
            // Never registered: the server may have removed the upload an earlier
            // run finished (a finished upload no record names goes after some
            // days). The upload asks the server first and sends only what it
            // lacks, so the record never names bytes that are not there.
            m_data->upload_finished = false;
            m_upload_carried = 0;
            queue_upload();
        });
        connect(list, &NetObject::sg_failed, this, &VideoItem::slot_register_failed);
        list->report_quietly();
        list->start(m_data->parent_uuid, nullptr);
        return;
    }
    auto* job = NetMgr::instance()->create_job<AddFiles>();
    connect(job, &NetObject::sg_finished, this, &VideoItem::slot_updateToService_Finished);
    connect(job, &NetObject::sg_failed, this, &VideoItem::slot_register_failed);
    job->report_quietly();
    job->start({m_data});
}

void VideoItem::slot_updateToService_Finished(int) {
    if (m_stopped)
        return;
    m_state = kFinished;
    refresh_labels();
    emit sg_finished();
}

void VideoItem::slot_register_failed(int id) {
    const NetObject* request = NetMgr::instance()->job(id);
    const QString why = request ? request->error() : QString();
    fail(why.isEmpty() ? tr("登记失败") : why);
}

void VideoItem::refresh_labels() {
    if (!m_stopped)
        emit sg_changed();
}

VideoItem::RowTexts VideoItem::row_texts() const {
    RowTexts texts;
    texts.duration = uto::format_duration(m_data->duration);
    texts.size = uto::format_megabytes(m_data->size > 0 ? m_data->size : m_data->src_size);
    if (m_data->upload_finished)
        texts.encrypt = tr("已加密");
    else if (is_refused())
        texts.encrypt = tr("无法识别");
    else if (m_encrypt_failed)
        texts.encrypt = tr("加密失败");
    else if (m_total != 0 || m_current != 0)
        texts.encrypt = uto::format_percent(m_current, m_total);
    else
        texts.encrypt = tr("未加密");
    if (m_data->upload_finished)
        texts.upload = tr("已上传");
    else if (is_refused())
        texts.upload = tr("不上传");
    else if (!m_upload_text.isEmpty())
        texts.upload = m_upload_text;
    else
        texts.upload = tr("待上传");
    if (is_refused() || m_state == kFailed)
        texts.failure = failure();
    return texts;
}
