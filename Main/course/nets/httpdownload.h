#pragma once
// A resumable download of one file over http(s): the bytes go to "<target>.part",
// a new attempt continues from that file's size with a Range request, and the
// target file appears only when the download is complete (and, when a digest is
// expected, proven by it). A failed download never becomes the target file.
#include <QFile>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

class HttpDownload : public QObject {
    Q_OBJECT
public:
    HttpDownload(const QString& url, const QString& save_path, QObject* parent = nullptr);
    ~HttpDownload() override;

    // The lower-case or upper-case hex MD5 the finished file must have; empty: none.
    void set_expected_md5(const QString& md5) { expected_md5 = md5.toLower(); }
    // A reply longer than this is refused (a picture is small; a server is not trusted).
    void set_size_limit(qint64 bytes) { size_limit = bytes; }
    void start();

    QString part_path() const { return save_path + ".part"; }
    qint64 start_offset() const { return offset; }
    QString error_text() const { return m_error; }
    const QNetworkRequest& current_request() const { return request; }

signals:
    void sg_failed();
    void sg_finished();
    void sg_progress(int recv, int total);

private slots:
    void slot_metaData();
    void slot_readyRead();
    void slot_downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void slot_finished();

private:
    bool take_data(QNetworkReply* from);
    qint64 expected_size(QNetworkReply* done) const;
    void fail(const QString& why, bool keep_part);
    bool finish_file(qint64 expected_size);

    QString url;
    QString save_path;
    QFile part_file;
    QNetworkAccessManager* manager;
    QNetworkRequest request;
    QPointer<QNetworkReply> reply;
    qint64 offset = 0;
    qint64 received = 0;
    qint64 size_limit = 64LL << 20;
    QString expected_md5;
    QString m_error;
};
