#pragma once
// The work list of a section: the files added for it, each a job (VideoItem)
// that runs after the one before it, in the order of their order numbers (the
// order added among equal numbers). It knows no widget: the window shows its
// jobs as rows and its reports as message boxes; the command line prints them.
#include <functional>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include "course/items/uploadmgr.h"
#include "course/items/workjournal.h"

class VideoItem;

class WorkList : public QObject {
    Q_OBJECT
public:
    explicit WorkList(QObject* parent = nullptr);

    // The section new files go to, and the largest order number it had when
    // the list was opened: new files are numbered after it.
    void set_section(const QString& section_uuid, int order_base);
    QString section_uuid() const { return m_section_uuid; }
    void set_save_dir(const QString& dir) { m_save_dir = dir; }
    QString save_dir() const { return m_save_dir; }

    // A job for the file at `path`, with its record, added to the list; null
    // (nothing added) for a file the list does not take. A file that must not
    // be sent is added refused: it fails with its reason at each start.
    VideoItem* add_file(int course_id, const QString& path);
    // Adds a job made elsewhere; a job already in the list stays where it is.
    void add(VideoItem* job);
    // Takes the job out of the list (it is not stopped); a job of a shown
    // section that never ran is freed.
    void remove(VideoItem* job);
    const QList<VideoItem*>& jobs() const { return m_jobs; }

    // Each step of the jobs added from files (and of resumed ones) is written
    // to `journal` (null: not written) before the job goes on; the journal
    // must outlive the list.
    void set_journal(uto::WorkJournal* journal) { m_journal = journal; }
    // The journal's unfinished jobs, as jobs of the list that do only what is
    // left (uto::plan_resume): a protected file whose size and SHA-256 match is
    // not encrypted again, an unfinished one is encrypted on from where it
    // stopped, an upload goes on under its key (from the server's offset), an
    // uploaded file is only registered. A source that changed (size or time)
    // is encrypted afresh under a new upload key. `notes` gets a line for it,
    // and for a job that cannot go on (its source is gone), which is dropped;
    // a job tells what it kept (VideoItem::kept_bytes, kept_note).
    // With `wanted`, only the entries it accepts are taken up; others stay.
    // The protected files are read back, and stale uploads removed, off this
    // thread (uto::run_long).
    QList<VideoItem*> resume(QStringList* notes,
                             const std::function<bool(const uto::JournalEntry&)>& wanted = {});
    // Drops the journal's unfinished entries, what their encryptions left in the
    // save folder and what their uploads left on the server (off this thread);
    // the account's used storage is asked for again. Gives back the upload
    // keys whose bytes could not be removed.
    QStringList discard_unfinished();
    // What is said of work that goes on: "已保留 128 MB，继续加密与上传".
    static QString kept_note(qint64 bytes);

    // Whether a job of the list was made from the file at `path`.
    bool has_source(const QString& path) const;
    // The largest order number among the files of the list, or 0.
    int largest_order() const;

    // Failed jobs wait again, outputs not begun go to the current save folder,
    // and the first waiting job runs.
    void start_all();
    // Starts waiting jobs while fewer than jobs_at_once() run; with none
    // left, reports the end.
    void run_next();
    // Jobs that run side by side: one file encrypts while another uploads,
    // and files share the processors; two (three were no faster on four
    // processors and took more memory), one where the process may use one.
    static int jobs_at_once();
    bool all_finished() const;
    // Whether a job of the list may still get through: one neither finished
    // nor refused.
    bool has_work_left() const;
    // Every job stops and no job starts any more (until the next start_all);
    // nothing is reported. The jobs stay in the list for the caller to remove.
    void stop_all();

signals:
    // Every job of the list got through (not sent when the list was stopped).
    void sg_all_done();
    // The start ran through and some jobs did not get through: `summary` says
    // which and why, for one box at the end instead of one per failure (not
    // sent when the list was stopped).
    void sg_some_failed(QString summary);
    // The list has no waiting job left.
    void sg_finished();

private:
    void job_failed();
    // Removes what the uploads left (off this thread): the keys whose bytes stay.
    QStringList discard_uploads(const QList<LeftUpload>& uploads);
    // Writes the job's state when it changed since the last write.
    void record(VideoItem* job);
    // The jobs in the order they run.
    QList<VideoItem*> in_run_order() const;

    QList<VideoItem*> m_jobs;
    QString m_section_uuid;
    QString m_save_dir;
    int m_order_base = 0;
    bool m_closing = false;
    bool m_stopping = false;
    // This start's end has been told (all done, or what failed).
    bool m_end_told = false;
    uto::WorkJournal* m_journal = nullptr;
    // The last state written for each journaled job, by record uuid.
    QHash<QString, uto::JournalEntry> m_written;
};
