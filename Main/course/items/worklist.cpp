#include "course/items/worklist.h"
#include <QHash>

#include <algorithm>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include "course/items/failuresummary.h"
#include "course/items/mediaprobe.h"
#include "course/items/newfile.h"
#include "course/items/outputname.h"
#include "course/items/resumeplan.h"
#include "course/items/uploadmgr.h"
#include "course/items/videoitem.h"
#include "course/nets/filelistjob.h"
#include "frame/common/common.h"
#include "frame/common/digest.h"
#include "frame/longwork.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/platform/platform.h"
#include "share/iuser.h"
#include "vaultlib.h"

WorkList::WorkList(QObject* parent) : QObject(parent) {}

void WorkList::set_section(const QString& section_uuid, int order_base) {
    m_section_uuid = section_uuid;
    m_order_base = order_base;
    m_closing = false;
}

VideoItem* WorkList::add_file(int course_id, const QString& path) {
    bool need_encrypt = true;
    int file_type = uto::kVideoFile;
    if (!uto::classify_file(path, &need_encrypt, &file_type) || !QFileInfo(path).isFile())
        return nullptr;
    uto::NewFile file;
    file.path = path;
    file.section_uuid = m_section_uuid;
    file.need_encrypt = need_encrypt;
    file.file_type = file_type;
    file.save_dir = m_save_dir;
    // After the largest number in use, here and in the section: numbers freed
    // by a deletion are not handed out again beside the ones still taken.
    file.order_num = qMax(largest_order(), m_order_base) + 1;
    file.account_id = app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
    QString refusal;
    auto* job = new VideoItem(course_id, uto::new_file_record(file, &refusal), need_encrypt);
    if (!refusal.isEmpty())
        job->refuse(refusal);
    add(job);
    if (m_journal && refusal.isEmpty()) {
        uto::JournalEntry entry;
        const QFileInfo source(path);
        entry.source_mtime_ms = source.lastModified().toMSecsSinceEpoch();
        m_written.insert(job->data()->uuid, entry);  // the facts of the source when it was added
        record(job);
        connect(job, &VideoItem::sg_changed, this, [this, job] { record(job); });
    }
    return job;
}

void WorkList::record(VideoItem* job) {
    if (!m_journal || !m_jobs.contains(job) || job->is_stopped())
        return;
    const tree::ItemData* data = job->data();
    const uto::JournalEntry last = m_written.value(data->uuid);
    uto::JournalEntry entry;
    entry.uuid = data->uuid;
    entry.source_path = data->file_path;
    entry.source_size = data->src_size;
    entry.source_mtime_ms = last.source_mtime_ms;
    entry.section_uuid = data->parent_uuid;
    entry.course_id = job->course_id();
    entry.name = data->name;
    entry.order_num = data->order_num;
    entry.file_type = data->file_type;
    entry.need_encrypt = job->needs_encryption();
    entry.duration = data->duration;
    entry.output_path = data->uto_path;
    if (job->is_encrypted()) {
        entry.output_size = data->size;
        entry.output_md5 = data->md5;
        entry.output_sha256 = job->file_sha256();
    } else {
        entry.checkpoint = job->checkpoint();
    }
    entry.upload_key = data->upload_key;
    // A streamed upload may end before the encryption's digests are known: it
    // counts once they are, since a registration needs them.
    entry.uploaded = data->upload_finished && job->is_encrypted();
    entry.registered = job->state() == VideoItem::kFinished;
    if (!entry.uploaded)
        entry.multipart = job->multipart_state();
    if (entry == last)
        return;  // progress only: nothing new to keep
    if (!m_journal->save(entry))
        qWarning("work journal: %s", qPrintable(m_journal->error()));
    m_written.insert(entry.uuid, entry);
}

QList<VideoItem*> WorkList::resume(QStringList* notes,
                                   const std::function<bool(const uto::JournalEntry&)>& wanted) {
    QList<VideoItem*> resumed;
    if (!m_journal)
        return resumed;
    const int account = app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
    QList<uto::JournalEntry> entries;
    for (const uto::JournalEntry& entry : m_journal->unfinished())
        if (!wanted || wanted(entry))
            entries.append(entry);
    QHash<QString, uto::ResumeFacts> facts;
    for (const uto::JournalEntry& entry : entries) {
        const QFileInfo source(entry.source_path);
        uto::ResumeFacts& found = facts[entry.uuid];
        found.source_there = source.isFile();
        found.source_size = source.size();
        found.source_mtime_ms = source.lastModified().toMSecsSinceEpoch();
    }
    // Reading the protected files back is the long part (gigabytes for a
    // course), so it runs off this thread, all at once, before the jobs form.
    uto::run_long(tr("正在检查已加密的文件..."), [&] {
        for (const uto::JournalEntry& entry : entries) {
            uto::ResumeFacts& found = facts[entry.uuid];
            const std::string output = QFile::encodeName(entry.output_path).toStdString();
            if (uto::output_may_be_kept(entry, found, QFileInfo(entry.output_path).size()))
                found.output_sha256 = QString::fromStdString(uto::sha256_file(output));  // its MD5 is not needed
            else if (!entry.checkpoint.isEmpty())
                found.kept = uto::VaultLib::resumable(output, entry.checkpoint.toStdString());
        }
    });
    QList<LeftUpload> stale;
    for (const uto::JournalEntry& entry : entries) {
        const uto::ResumeFacts& found = facts[entry.uuid];
        const uto::ResumeStep step = uto::plan_resume(entry, found);
        if (step.kind == uto::ResumeStep::kDrop) {
            if (notes)
                notes->append(tr("找不到源文件，已跳过：%1").arg(entry.source_path));
            uto::VaultLib::discard_unfinished(QFile::encodeName(entry.output_path).toStdString());
            m_journal->forget(entry.uuid);
            continue;
        }
        auto* data = new tree::ItemData;
        data->account_id = account;
        data->category = tree::kFile;
        data->uuid = entry.uuid;
        data->parent_uuid = entry.section_uuid;
        data->name = entry.name;
        data->file_path = entry.source_path;
        data->src_size = entry.source_size;
        data->order_num = entry.order_num;
        data->file_type = entry.file_type;
        data->duration = entry.duration;
        data->uto_path = entry.output_path;
        data->upload_key = entry.upload_key;
        data->need_upload = true;
        uto::JournalEntry written = entry;
        if (step.source_changed) {
            if (notes)
                notes->append(tr("源文件已改动，将重新加密：%1").arg(entry.name));
            data->src_size = found.source_size;
            if (entry.file_type == uto::kVideoFile || entry.file_type == uto::kAudioFile)
                data->duration = uto::probe_media(entry.source_path).seconds;
            written.source_size = found.source_size;
            written.source_mtime_ms = found.source_mtime_ms;
            written.output_size = -1;
            written.output_md5.clear();
            written.output_sha256.clear();
            written.checkpoint.clear();
            written.multipart.clear();
            written.uploaded = false;
        }
        if (step.kind == uto::ResumeStep::kRegister) {
            data->upload_finished = true;
            // Where the upload put it, by the rule the upload itself follows.
            if (global_data)
                data->download_url = QString::fromStdString(global_data->video_domain()) + entry.upload_key;
        }
        if (step.new_key) {
            // Bytes sent under the old key came from another file: they are
            // never continued with these, and are removed.
            stale.append({entry.upload_key, entry.multipart});
            data->upload_key = QCoreApplication::translate("VideoItem", "%1-%2%3")
                                   .arg(account)
                                   .arg(uto::new_uuid_text(), QStringLiteral(".uto6"));
        }
        m_written.insert(entry.uuid, written);
        auto* job = new VideoItem(entry.course_id, data, entry.need_encrypt);
        if (step.kind == uto::ResumeStep::kUpload || step.kind == uto::ResumeStep::kRegister)
            job->adopt_output(entry.output_md5, entry.output_sha256, entry.output_size);
        if (step.kind == uto::ResumeStep::kRegister)
            job->check_registration_first();
        if (step.kind == uto::ResumeStep::kGoOn)
            job->go_on_from(entry.checkpoint, found.kept);
        // The same bytes go under the same key: the upload takes up the parts the store holds.
        if (!step.new_key)
            job->go_on_with_upload(entry.multipart);
        add(job);
        record(job);
        connect(job, &VideoItem::sg_changed, this, [this, job] { record(job); });
        resumed.append(job);
    }
    discard_uploads(stale);
    return resumed;
}

QString WorkList::kept_note(qint64 bytes) {
    return tr("已保留 %1 MB，继续加密与上传").arg(qRound64(double(bytes) / (1024 * 1024)));
}

QStringList WorkList::discard_unfinished() {
    QList<LeftUpload> left;
    if (!m_journal)
        return {};
    for (const uto::JournalEntry& entry : m_journal->unfinished()) {
        if (!entry.uploaded)
            left.append({entry.upload_key, entry.multipart});
        uto::VaultLib::discard_unfinished(QFile::encodeName(entry.output_path).toStdString());
        m_journal->forget(entry.uuid);
    }
    return discard_uploads(left);
}

QStringList WorkList::discard_uploads(const QList<LeftUpload>& uploads) {
    if (uploads.isEmpty())
        return {};
    QStringList kept;
    uto::run_long(tr("正在删除未完成的上传..."), [&] { kept = UpLoadMgr::discard_uploads(uploads); });
    // The server's count of the account's storage went down by what was removed.
    refresh_used_space();
    return kept;
}

void WorkList::add(VideoItem* job) {
    if (!job || m_jobs.contains(job))
        return;
    m_jobs.append(job);
    connect(job, &VideoItem::sg_finished, this, &WorkList::run_next);
    connect(job, &VideoItem::sg_failed, this, &WorkList::job_failed);
}

void WorkList::remove(VideoItem* job) {
    if (!m_jobs.removeOne(job))
        return;
    disconnect(job, nullptr, this, nullptr);
    // Taken out by the user: it is not offered again, and what its encryption
    // left goes. Closing the list keeps it, and a finished job's entry stays as
    // the record of what was published.
    if (m_journal && !m_closing && job->state() != VideoItem::kFinished &&
        m_written.remove(job->data()->uuid) > 0) {
        m_journal->forget(job->data()->uuid);
        if (!job->checkpoint().isEmpty())
            uto::VaultLib::discard_unfinished(QFile::encodeName(job->uto_path()).toStdString());
        // Its upload was left open for a later run, which will not come.
        if (!job->multipart_state().isEmpty())
            discard_uploads({{job->upload_key(), job->multipart_state()}});
    }
    // Jobs of a shown section only stand for what the server has: they never ran.
    if (job->course_id() < 0 && job->state() == VideoItem::kWaiting)
        job->deleteLater();
}

bool WorkList::has_source(const QString& path) const {
    const QString wanted = QFileInfo(path).absoluteFilePath().replace('\\', '/');
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [&wanted](const VideoItem* job) { return job->data()->file_path == wanted; });
}

int WorkList::largest_order() const {
    int largest = 0;
    for (const VideoItem* job : m_jobs) {
        if (job->data()->category == tree::kFile)
            largest = qMax(largest, job->data()->order_num);
    }
    return largest;
}

QList<VideoItem*> WorkList::in_run_order() const {
    QList<VideoItem*> ordered = m_jobs;
    std::stable_sort(ordered.begin(), ordered.end(), [](const VideoItem* a, const VideoItem* b) {
        return a->data()->order_num < b->data()->order_num;
    });
    return ordered;
}

void WorkList::start_all() {
    m_closing = false;
    m_end_told = false;
    for (VideoItem* job : m_jobs) {
        job->reset_failed();
        // The folder shown when the list starts is where its files go, also for
        // files added before the folder was changed.
        tree::ItemData* record = job->data();
        if (job->output_pending() && QFileInfo(record->uto_path).absolutePath() != QDir(m_save_dir).absolutePath()) {
            uto::release_output_path(record->uto_path);
            record->uto_path = uto::choose_output_path(m_save_dir, QFileInfo(record->file_path).fileName(),
                                                       QStringLiteral(".uto6"));
        }
    }
    run_next();
}

void WorkList::run_next() {
    if (m_stopping)
        return;
    const QList<VideoItem*> order = in_run_order();
    // A job's end starts the next. A job stopped while it ran holds its place
    // too (a sign-out stops every job, in no set order). The space the running
    // jobs will take is not yet in the account's used space: a job starting
    // beside them checks what is left after them.
    int running = 0;
    qint64 beside = 0;
    for (const VideoItem* job : order)
        if (job->state() == VideoItem::kRunning) {
            ++running;
            beside += job->data()->upload_finished ? 0 : job->data()->src_size;
        }
    for (VideoItem* job : order) {
        if (running >= jobs_at_once())
            break;
        if (job->state() != VideoItem::kWaiting)
            continue;
        job->run(beside);
        if (job->state() == VideoItem::kRunning) {
            ++running;
            beside += job->data()->upload_finished ? 0 : job->data()->src_size;
        }
    }
    bool all_done = true;
    for (const VideoItem* job : order) {
        if (job->state() == VideoItem::kRunning || job->state() == VideoItem::kWaiting)
            return;
        all_done = all_done && job->state() == VideoItem::kFinished;
    }
    // Success is claimed only when every job got through; failed ones wait for
    // the next start. Failures are told here, all at once: a box for each as it
    // came would hold the list (and the user) at every bad file.
    if (!m_closing && !m_end_told) {
        m_end_told = true;
        if (all_done) {
            emit sg_all_done();
        } else {
            QList<uto::JobFailure> failed;
            int done = 0;
            for (const VideoItem* job : in_run_order()) {
                if (job->state() == VideoItem::kFinished)
                    ++done;
                else if (job->state() == VideoItem::kFailed)
                    failed.append({job->data()->name, job->failure()});
            }
            if (!failed.isEmpty())
                emit sg_some_failed(uto::failure_summary(done, failed));
        }
    }
    emit sg_finished();
}

int WorkList::jobs_at_once() {
    return std::clamp(uto::platform::usable_processors(), 1, 2);
}

void WorkList::job_failed() {
    // From the event loop: a job may fail inside its own run().
    QTimer::singleShot(0, this, &WorkList::run_next);
}

bool WorkList::has_work_left() const {
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const VideoItem* job) {
        return job->state() != VideoItem::kFinished && !job->is_refused();
    });
}

bool WorkList::all_finished() const {
    return std::all_of(m_jobs.begin(), m_jobs.end(),
                       [](const VideoItem* job) { return job->state() == VideoItem::kFinished; });
}

void WorkList::stop_all() {
    m_closing = true;
    m_stopping = true;
    for (int i = m_jobs.size() - 1; i >= 0; --i) m_jobs[i]->stop();
    m_stopping = false;
}
