#pragma once
// The process-wide upload queue: jobs wait in m_queue and a 500 ms timer hands
// them, at most three at a time, to the upload module. A job whose upload fails
// or cannot start leaves the queue and frees its slot, so that the queue never
// blocks and starting the job again retries it.
#include <string>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class UpLoadItem;
class VideoItem;

// What an unfinished upload left under its key: on the bandwidth server the
// bytes sent, in object storage the open multipart upload that `multipart`
// describes (the upload module's text; empty: none is open).
struct LeftUpload {
    QString key;
    QString multipart;
};

class UpLoadMgr : public QObject {
    Q_OBJECT
public:
    explicit UpLoadMgr(QObject* parent = nullptr);
    // The one queue of the program, created on first use and never deleted.
    static UpLoadMgr* instance();

    // False (and nothing changes) when the job is already waiting.
    bool add(VideoItem* job);
    // Cancels the job's running upload and drops it from the waiting list.
    void remove(VideoItem* job);
    // Signing out takes the account's storage settings away: the timer stops,
    // waiting jobs leave the queue and running uploads are cancelled. Adding a
    // job starts the timer again.
    void stop_for_sign_out();
    // Hands the item to the module for the account's upload type; false when
    // nothing was started (the reason has been shown).
    bool start_upload(UpLoadItem* item);

    // Synchronous upload of a small file (a picture) to the image address, on the caller's thread.
    static bool upload_file(const std::string& local_path, const std::string& object_name,
                            std::string& error);
    // Removes what unfinished uploads left on the bandwidth server, or aborts
    // their multipart uploads in object storage, and gives back the keys whose
    // bytes could not be removed. On the calling thread: a worker could
    // outlive the upload module at the program's exit.
    static QStringList discard_uploads(const QList<LeftUpload>& uploads);

    int timer_id() const { return m_timer_id; }
    int waiting() const { return m_queue.size(); }
    int running() const { return m_running.size(); }

signals:
    void sg_AllUploadfinished();

public slots:
    void slot_finished(int iitem);
    void slot_failed(int iitem, QString errMsg);
    void slot_error(QString errMsg);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Starts the first waiting job when a slot is free.
    void start_next();
    // Takes the item with this id out of the running or cancelled lists.
    UpLoadItem* take(int id);
    void all_finished_check();

    QList<VideoItem*> m_queue;
    QList<UpLoadItem*> m_running;
    // Cancelled items the module may still be using; freed on their last report.
    QList<UpLoadItem*> m_cancelled;
    int m_timer_id = 0;
};
