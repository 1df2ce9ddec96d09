/*
 * Takes one publishing run from its options to an exit status. Target, sources and save folder are
 * checked before sign-in; then the section is found, and a plan splits the files into skipped,
 * resumed and new ones, which is where a dry run ends. Otherwise a WorkList works through the jobs
 * inside a local event loop, while handlers on each job's signals update its Tracked entry and
 * pass it to the report. BoxLog collects the message texts shown meanwhile, so that a failure
 * without a reason of its own can quote them.
 */
#include "publish/publisher.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include "account/loginreply.h"
#include "account/signin.h"
#include "course/items/addvideorules.h"
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "course/items/worklist.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "publish/publishoptions.h"
#include "publish/publishplan.h"
#include "publish/publishreport.h"
#include "publish/sectionpath.h"
#include "share/iconfig.h"
#include "share/inet.h"
#include "share/iuser.h"

namespace uto {

namespace {

// The boxes the program's parts show, kept for the failure they explain.
class BoxLog {
public:
    BoxLog() {
        // Each box is answered with request.escape at once, so nobody has to be there to press a
        // button. The handler holds `this`, so it must not outlast the object; the destructor puts
        // the earlier one back.
        m_previous = set_message_handler([this](const MessageRequest& request) {
            m_texts.append(request.text.trimmed());
            return request.escape;
        });
    }
    ~BoxLog() { set_message_handler(m_previous); }
    int size() const { return m_texts.size(); }
    // The texts shown from the `from`th on, each once.
    QString since(int from) const {
        // Blank boxes were stored as empty texts by trimmed() and are dropped here. With the texts
        // A, B, an empty one and B, since(1) gives just B.
        QStringList texts = m_texts.mid(from);
        texts.removeAll(QString());
        texts.removeDuplicates();
        return texts.join("; ");
    }

private:
    QStringList m_texts;
    MessageHandler m_previous;
};

// Takes the given folder, else the stored one if it is still a directory, else the home folder. A
// path is returned even when the check fails, so the caller has to test `*error`, not the result.
QString save_folder(const PublishOptions& options, QString* error) {
    QString folder = options.save_dir;
    if (folder.isEmpty()) {
        // The window's choice, so that both write to the same place.
        const QString stored = app_mgr->config()->value("uto_save_path").toString();
        folder = !stored.isEmpty() && QFileInfo(stored).isDir() ? stored : QDir::homePath();
    }
    const FolderCheck check = check_save_folder(folder);
    if (check.verdict == FolderCheck::kMissing)
        *error = QString("--save-dir %1 is not a folder").arg(folder);
    else if (check.verdict == FolderCheck::kNotWritable)
        *error = QString("--save-dir %1 cannot be written").arg(folder);
    return QDir(folder).absolutePath();
}

// One file on its way, as the run follows it.
struct Tracked {
    QString path;
    int index = 0;
    qint64 bytes = 0;
    double share = 0;    // how far it is, 0 to 1
    double carried = 0;  // of that, what runs before this one did
    int boxes_from = -1;  // the first box shown while it ran
    bool reported = false;
};

}  // namespace

int run_publish(const PublishOptions& options, const QString& password, PublishReport& report) {
    SectionPath target;
    QString error = parse_section_path(options.target, target);
    const SourceFiles sources = collect_sources(options.paths);
    if (error.isEmpty() && !sources.errors.isEmpty())
        error = sources.errors.join("\n");
    // The folder is looked at only when target and sources are fine, so their error is not
    // overwritten by this one.
    const QString save_dir = error.isEmpty() ? save_folder(options, &error) : QString();
    if (!error.isEmpty()) {
        report.error(error);
        return kUsageError;
    }

    BoxLog boxes;
    auto* net = dynamic_cast<share::INet*>(app_mgr->find_module("NetWork"));
    if (!net) {
        report.error("the network module is missing beside the program");
        return kSomeFailed;
    }
    error = sign_in_now(*net, options.account.trimmed(), password_value(password, false, true), *global_data);
    // An empty error is not enough: the user must also count as logged in. If the sign-in gave no
    // text, the boxes shown so far supply it.
    if (!error.isEmpty() || !app_mgr->user()->is_logged_in()) {
        report.error(QString("cannot sign in as %1: %2").arg(options.account, error.isEmpty() ? boxes.since(0) : error));
        return kSomeFailed;
    }
    // Signs out on each way out below, dry runs and exceptions included. Declared after `boxes`
    // and before `work`, it is destroyed once the work list is gone and while boxes are still
    // being caught.
    struct SignOut {
        share::INet* net;
        ~SignOut() {
            std::string result;
            net->logout(result);
            app_mgr->user()->logout();
        }
    } sign_out{net};

    const FoundSection found = find_section(target, options.create, options.dry_run);
    for (const QString& what : found.created) report.created(what, options.dry_run);
    // A target that is not there counts as a usage error (status 2); other failures to find or
    // make the section give status 1, with the boxes' texts added.
    if (found.outcome == FoundSection::kMissing) {
        report.error(QString("--to \"%1\": %2").arg(options.target, found.error));
        return kUsageError;
    }
    if (found.outcome != FoundSection::kFound) {
        const QString why = boxes.since(0);
        report.error(why.isEmpty() ? found.error : QString("%1: %2").arg(found.error, why));
        return kSomeFailed;
    }

    SectionFacts facts;
    // The highest order number in the section, or 0 if there is none higher: records 1, 2 and 5
    // give 5. A null section leaves section_uuid empty.
    int order_base = 0;
    if (found.section)
        facts.section_uuid = found.section->uuid;
    for (const tree::ItemData* file : found.files) {
        facts.file_uuids.insert(file->uuid);
        facts.file_source_paths.insert(file->file_path);
        order_base = qMax(order_base, file->order_num);
    }
    WorkJournal* journal = WorkJournal::of_account(app_mgr->user()->account_id());
    if (!journal)
        report.note("the work journal cannot be opened: files are matched by the section's records only");
    const QList<PlannedFile> plan =
        plan_publishing(sources.files, journal ? journal->entries() : QList<JournalEntry>(), facts);
    QSet<QString> to_resume;
    QStringList to_publish;
    int skipped = 0;
    for (const PlannedFile& file : plan) {
        if (file.action == PlannedFile::kSkip) {
            ++skipped;
            report.planned(file.path, "skip", file.note);
            continue;
        }
        if (file.action == PlannedFile::kResume)
            to_resume.insert(file.path);
        else
            to_publish.append(file.path);
        if (options.dry_run || !file.note.isEmpty())
            report.planned(file.path, file.action == PlannedFile::kResume ? "resume" : "publish", file.note);
    }
    if (options.dry_run) {
        report.finished(0, skipped, 0, kPublishedAll);
        return kPublishedAll;
    }

    WorkList work;
    work.set_journal(journal);
    work.set_section(facts.section_uuid, order_base);
    work.set_save_dir(save_dir);
    QStringList notes;
    // The path alone does not decide: an entry for the same source in a different section must not
    // be resumed here.
    QList<VideoItem*> jobs = work.resume(&notes, [&](const JournalEntry& entry) {
        return entry.section_uuid == facts.section_uuid && to_resume.contains(entry.source_path);
    });
    for (const QString& note : notes) report.note(note);
    for (const VideoItem* job : jobs) {
        if (job->kept_bytes() > 0)
            report.note(QString("%1：%2").arg(WorkList::kept_note(job->kept_bytes()), job->data()->name));
    }
    int unreadable = 0;
    for (const QString& path : to_publish) {
        if (VideoItem* job = work.add_file(found.course_id, path)) {
            jobs.append(job);
        } else {
            ++unreadable;
            report.failed(path, "the file could not be read");
        }
    }

    QHash<VideoItem*, Tracked> tracked;
    qint64 total = 0;
    for (VideoItem* job : jobs) {
        // This creates the entry, so size() below already counts it and the indexes start at 1.
        Tracked& t = tracked[job];
        t.path = job->data()->file_path;
        t.index = tracked.size();
        t.bytes = job->data()->src_size;
        total += t.bytes;
    }
    report.begin(jobs.size(), total);
    // Bytes of the run that are done: ended files count whole (a failed one has nothing more to do).
    auto bytes_done = [&] {
        // Two files of 100 and 300 bytes, the first ended and the second at 0.5, give 100 + 150 =
        // 250.
        qint64 done = 0;
        for (const Tracked& t : tracked) done += t.reported ? t.bytes : qint64(t.share * t.bytes);
        return done;
    };
    auto bytes_carried = [&] {
        qint64 carried = 0;
        for (const Tracked& t : tracked) carried += qint64(t.carried * t.bytes);
        return carried;
    };
    auto show = [&](const Tracked& t, const QString& stage) {
        report.progress(t.index, t.path, stage, t.share, bytes_done(), bytes_carried());
    };
    // Closes a job once. Both sg_changed and sg_finished can lead here for the same end, so
    // `reported` lets only the first call through. It is set before show(), so that the totals
    // already count the file whole.
    auto settle = [&](VideoItem* job, bool ok, const QString& why) {
        Tracked& t = tracked[job];
        if (t.reported)
            return;
        t.reported = true;
        if (ok) {
            t.share = 1.0;
            show(t, "registered");
            report.published(t.path, job->data()->uuid, job->data()->uto_path);
            return;
        }
        // Reasons in order of preference: the signal's own text, the upload's text unless it ends
        // in '%' and so only tells progress, the boxes shown since the job began to run, then a
        // plain "failed".
        QString reason = why;
        const QString upload = job->upload_text();
        if (reason.isEmpty() && !job->upload_finished() && !upload.isEmpty() && !upload.endsWith('%'))
            reason = upload;
        if (reason.isEmpty() && t.boxes_from >= 0)
            reason = boxes.since(t.boxes_from);
        report.failed(t.path, reason.isEmpty() ? QStringLiteral("failed") : reason);
    };
    for (VideoItem* job : jobs) {
        QObject::connect(job, &VideoItem::sg_changed, &work, [&, job] {
            Tracked& t = tracked[job];
            // The size at this moment is the position the next box will get, so since() leaves out
            // what was shown before the job ran. It is taken once, while the value is still -1.
            if (job->state() == VideoItem::kRunning && t.boxes_from < 0)
                t.boxes_from = boxes.size();
            if (t.reported)
                return;
            if (job->state() == VideoItem::kFinished) {
                settle(job, true, QString());  // before the list starts the next file
                return;
            }
            const bool encrypting = job->needs_encryption() && job->encrypt_share() < 1.0;
            const QString stage = encrypting ? "encrypting" : job->upload_finished() ? "registering" : "uploading";
            // Encryption and upload each count for half of a file that is encrypted.
            const bool halves = job->needs_encryption();
            // With encryption done and a quarter uploaded this is (1 + 0.25) / 2 = 0.625; a file
            // that needs no encryption would stand at 0.25.
            t.share = halves ? (job->encrypt_share() + job->upload_share()) / 2 : job->upload_share();
            t.carried = halves ? (job->carried_encrypt_share() + job->carried_upload_share()) / 2
                               : job->carried_upload_share();
            show(t, stage);
        });
        QObject::connect(job, &VideoItem::sg_finished, &work, [&, job] {
            if (job->state() == VideoItem::kFinished)
                settle(job, true, QString());
        });
        QObject::connect(job, &VideoItem::sg_failed, &work, [&, job](const QString& why) {
            // The box that explains it may come a moment later, from the same event.
            QMetaObject::invokeMethod(&work, [&, job, why] { settle(job, false, why); }, Qt::QueuedConnection);
        });
    }
    if (!jobs.isEmpty()) {
        QEventLoop loop;
        // Queued, because quit() does nothing on a loop that is not running yet: should the list
        // finish inside start_all(), the call waits until exec() can deliver it.
        QObject::connect(&work, &WorkList::sg_finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        work.start_all();
        loop.exec();
        QCoreApplication::processEvents();  // the failure reports queued above
    }
    // What the server has decides, not what was said: every job that does not
    // finish has failed (and said why through sg_failed, which every failure emits).
    const int published = static_cast<int>(std::count_if(
        jobs.begin(), jobs.end(), [](const VideoItem* job) { return job->state() == VideoItem::kFinished; }));
    work.stop_all();
    // One unreadable file and 4 jobs of which 3 finished give 1 + 4 - 3 = 2 failures and status 1.
    // Unreadable files have no job, so they are added separately.
    const int failed = unreadable + static_cast<int>(jobs.size()) - published;
    const int code = failed > 0 ? kSomeFailed : kPublishedAll;
    report.finished(published, skipped, failed, code);
    return code;
}

}  // namespace uto
