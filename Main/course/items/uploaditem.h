#pragma once
// One upload handed to the upload module. The module calls the share::IUpFile
// operations from its own threads; progress, success and failure cross to the
// GUI thread by queued calls only. The item is identified to the queue by a
// registry id, and is freed by the queue from the event loop after the
// module's last report.
#include <atomic>
#include <memory>
#include <mutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include "share/iupfile.h"

class OutputStream;
class VideoItem;

class UpLoadItem : public QObject, public share::IUpFile {
    Q_OBJECT
public:
    explicit UpLoadItem(VideoItem* video);

    int id() const { return m_id; }
    VideoItem* video() const { return m_video; }
    // Set by the GUI thread; the module sees it between chunks.
    void cancel() { m_cancelled = true; }
    QString hash() const;
    // Puts the failure text in the job's upload column.
    void show_failure(const QString& text);

    std::string local_path() override;
    std::string file_url() override;
    std::string object_name() override;
    int upload_type() override;
    bool is_cancelled() override { return m_cancelled; }
    std::string qiniu_bucket() override;
    std::string qiniu_accesskey() override;
    std::string qiniu_secretkey() override;
    void compute_hash() override;
    std::string ali_bucket() override;
    std::string ali_accesskeysecret() override;
    std::string ali_accessid() override;
    std::string ali_endpoint() override;
    int part_size() override;
    void on_upload_progress(int code, int total, int done) override;
    void on_upload_finished(const std::string& key, const std::string& hash,
                            const std::string& extra) override;
    void on_upload_error(int code, const std::string& message) override;
    std::string file_sha256() override;
    share::IUpStream* stream() override;
    std::string multipart_state() override;
    bool on_multipart_state(const std::string& state) override;

signals:
    // The upload succeeded; `item` is the id() of the emitting item.
    void sg_finished(int item);
    // The upload failed or was cancelled; the module is done with the item.
    void sg_failed(int item, QString errMsg);

public slots:
    void slot_progress(QString text, qlonglong done, qlonglong total);
    void slot_finished(QString key, QString hash);
    void slot_errMsg(QString errMsg);
    void slot_multipart(QString state);

private:
    VideoItem* m_video;
    const int m_id;
    // What the module asks for from its threads, copied on the GUI thread when
    // the upload starts: a sign-out meanwhile empties the store under them.
    struct Facts {
        std::string local_path;
        std::string file_url;
        std::string object_name;
        int upload_type = 0;
        std::string ali_bucket;
        std::string ali_accesskeysecret;
        std::string ali_accessid;
        std::string ali_endpoint;
        int part_size = 204800;
        std::string sha256;
        std::string multipart;
    } m_facts;
    // Held here too: the job may give the stream up while the module reads it.
    std::shared_ptr<OutputStream> m_stream;
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_hash_lock;
    QString m_hash;
};
