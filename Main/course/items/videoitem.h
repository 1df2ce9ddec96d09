#pragma once
// One file of a work list on its way to the server: the account's storage is
// checked, the content key fetched and the file encrypted on a worker thread
// (audio and pictures skip that), the result handed to the upload queue, and
// the uploaded file registered. The job never touches a widget: its row asks
// it for texts (row_texts) whenever it says they changed.
#include <memory>
#include <mutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include "course/data/itemdata.h"
#include "course/items/encryptconfig.h"
#include "frame/common/digest.h"

class Encrypt;
class OutputStream;

class VideoItem : public QObject {
    Q_OBJECT
public:
    enum State { kWaiting = 0, kRunning = 1, kFinished = 2, kFailed = 3 };

    VideoItem(int course_id, tree::ItemData* data, bool need_encrypt, QObject* parent = nullptr);
    // A job that only uploads: a blank record of its own that counts as registered.
    explicit VideoItem(QObject* parent = nullptr);
    ~VideoItem() override;

    // `space_beside`: bytes the jobs running beside this one will store and
    // the account's used space does not count yet.
    void run(qint64 space_beside = 0);
    void stop();
    void register_file();
    void refresh_labels();

    struct RowTexts {
        QString duration;
        QString size;
        QString encrypt;
        QString upload;
        // Why the job did not get through in its list's last start; empty otherwise.
        QString failure;
    };
    RowTexts row_texts() const;

    int state() const { return m_state; }
    bool is_stopped() const { return m_stopped; }
    bool needs_encryption() const { return m_need_encrypt; }
    int course_id() const { return m_course_id; }
    tree::ItemData* data() const { return m_data; }
    // A failed job waits again for the next start of its list.
    void reset_failed();
    // The file must not go at all (`why` says so): each start fails at once,
    // before anything is encrypted or sent.
    void refuse(const QString& why);
    bool is_refused() const { return !m_refusal.isEmpty(); }
    // Why the job failed (or is refused); empty while it has not.
    QString failure() const;
    // Nothing of the protected file has been written yet, so it may still be
    // given another place.
    bool output_pending() const;
    // The protected file is already there, complete (an earlier run wrote it
    // and its digests were checked): it is not encrypted again.
    void adopt_output(const QString& md5, const QString& sha256, qint64 size);
    // The registration of an earlier run may have reached the server before its
    // end was noted: the section is asked first, and a record of this uuid
    // there counts as this job's registration.
    void check_registration_first() { m_check_registration = true; }
    // Whether the protected file is complete and its digests known.
    bool is_encrypted() const { return m_encrypted; }
    // Where the encryption stands in the unfinished protected file (the
    // library's checkpoint text): the next run goes on from there. Empty once
    // the file is complete, or before its first checkpoint.
    QString checkpoint() const { return m_checkpoint; }
    // The encryption goes on where an earlier run stopped, which kept `kept`
    // bytes of the protected file at least.
    void go_on_from(const QString& checkpoint, qint64 kept);
    // The bytes of the protected file an earlier run had made and this one kept.
    qint64 kept_bytes() const { return m_kept; }
    // The object-storage multipart upload under the upload key that the next
    // upload goes on with (the upload module's text); empty when none is open.
    QString multipart_state() const { return m_multipart; }
    void go_on_with_upload(const QString& multipart) { m_multipart = multipart; }

    // What the upload queue and its items read; fixed before the job is queued.
    QString uto_path() const { return m_data->uto_path; }
    void set_uto_path(const QString& path) { m_data->uto_path = path; }
    QString upload_key() const { return m_data->upload_key; }
    void set_upload_key(const QString& key) { m_data->upload_key = key; }
    QString download_url() const { return m_data->download_url; }
    void set_download_url(const QString& url) { m_data->download_url = url; }
    QString upload_text() const { return m_upload_text; }
    // How far the encryption and the upload have come, 0 to 1 each (1 when the
    // step is done or not needed), for a progress display.
    double encrypt_share() const;
    double upload_share() const;
    // Of those, what runs before this one had done (work taken up where it
    // stood): not work of this run, whose speed it must not raise.
    double carried_encrypt_share() const { return m_encrypt_carried; }
    double carried_upload_share() const { return m_upload_carried; }
    // Upload module's progress, in its own units (GUI thread).
    void note_upload_progress(qint64 done, qint64 total);
    bool upload_finished() const { return m_data->upload_finished; }
    // The protected file's SHA-256 (hex) once the encryption has computed it.
    QString file_sha256() const;
    // The protected file's bytes as the encryption writes them, for an upload
    // that goes along with it; null once the file is there (or never streamed).
    std::shared_ptr<OutputStream> upload_stream() const;

    static QString format_percent(qint64 current, qint64 total);
    // Every job that has not ended, for the sign-out to stop them.
    static QList<VideoItem*> live_jobs();
    static void stop_all_jobs();

signals:
    // The job ended: registered, or stopped while running.
    void sg_finished();
    // The job could not go on (key, encryption, upload or registration); the
    // text says why, and nothing else has told the user. The list moves on and
    // offers the job again later.
    void sg_failed(QString why);
    // The row's texts changed.
    void sg_changed();

public slots:
    void slot_progress(int iitem, qlonglong current, qlonglong total);
    void slot_upload_progress(QString text, bool finished);
    void slot_upload_failed(QString text);
    void slot_updateToService_Finished(int id);
    void slot_register_failed(int id);
    void slot_showError(QString errMsg);
    // GUI thread: the worker's end of an encryption run.
    void slot_encrypted(bool ok, QString error, QString md5, QString sha256, qlonglong size);
    // GUI thread: the encryption's latest checkpoint.
    void slot_checkpoint(QString checkpoint);
    // GUI thread: a run that went on with an unfinished file kept `kept` of its `total` bytes.
    void slot_resumed(qlonglong kept, qlonglong total);
    // GUI thread: the upload module began a multipart upload (or ended it: "").
    void slot_multipart(QString state);

private:
    // Worker side, with the facts copied before the worker started. The job is
    // reached only through `job`, on the GUI thread: it may be gone by then.
    static void fetch_key_and_encrypt(const QPointer<VideoItem>& job, Encrypt& encrypt,
                                      const uto::EncryptionRun& facts);
    static void encrypt_legacy(const QPointer<VideoItem>& job, Encrypt& encrypt, const uto::EncryptionRun& facts);
    static void run_encryption(const QPointer<VideoItem>& job, Encrypt& encrypt, const uto::EncryptionRun& facts,
                               Json::Value config, bool first_generation, const std::string& key);
    // Worker side: the digests and size of the file to upload, to the GUI thread.
    // `digests` empty: read from the file (a file uploaded as it is).
    static void report_file(const QPointer<VideoItem>& job, const QString& path, bool ok, const QString& error,
                            uto::FileDigests digests);
    void fail(const QString& why);
    void queue_upload();
    // Gives up the stream of the current run, if any: its reader stops waiting.
    void close_stream();

    const int m_course_id;
    tree::ItemData* m_data;
    const bool m_need_encrypt;
    qint64 m_total = 0;
    qint64 m_current = 0;
    QString m_upload_text;
    qint64 m_upload_done = 0;
    qint64 m_upload_total = 0;
    double m_encrypt_carried = 0;
    double m_upload_carried = 0;
    bool m_upload_started = false;  // the upload of this run reported where it began
    QString m_refusal;
    QString m_failure;
    int m_state = kWaiting;
    bool m_stopped = false;
    bool m_encrypt_failed = false;
    bool m_encrypted = false;  // digests and size known
    bool m_encrypting = false;  // a worker runs for this job (until slot_encrypted or slot_showError)
    bool m_upload_queued = false;
    bool m_check_registration = false;
    QString m_checkpoint;
    qint64 m_kept = 0;
    QString m_multipart;

    // The current run's adapter, shared with its worker (GUI thread only).
    std::shared_ptr<Encrypt> m_encrypt;
    std::shared_ptr<OutputStream> m_stream;
    mutable std::mutex m_digest_lock;
    QString m_sha256;
};
