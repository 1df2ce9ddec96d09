#pragma once
// Ceph's RADOS Gateway as the tests' S3 store: a single-node cluster of its own
// (scripts/ceph-store) in a temporary folder on free loopback ports, with one
// bucket and an S3 key made for this run. Stopped by stop() or the destructor.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class CephStore {
public:
    static constexpr const char* bucket = "uto-test";

    ~CephStore();
    // `lifecycle_day`: a lifecycle rule's day lasts that many seconds (0: a real day).
    bool start(QString& error, int lifecycle_day = 0);
    void stop();
    QString endpoint() const { return m_endpoint; }
    QString access_id() const { return m_access; }
    QString secret() const { return m_secret; }

    // The stored object, or a null array when the store has none.
    QByteArray object(const QString& key);
    // The SHA-256 (hex) of a stored object read back whole, streamed rather
    // than held; empty when it cannot be read.
    QString object_sha256(const QString& key);
    bool remove(const QString& key);
    // A signed request to `path` ("/bucket/key?query"); the status, or -1 when
    // nothing answered. The reply's body goes to *reply. curl signs the query
    // as written: its parameters sorted, each with "=" ("?prefix=a&uploads=").
    int request(const QString& method, const QString& path, QByteArray* reply = nullptr,
                const QByteArray& body = QByteArray(), const QStringList& headers = {});
    // The object's ETag (plain: no quotes), as the bucket's listing names it; empty when there is none.
    QString object_etag(const QString& key);
    // The ETag of an object joined from `data` in parts of `part` bytes: the
    // MD5 of the parts' MD5s, "-", the part count.
    static QString joined_etag(const QByteArray& data, qint64 part);
    // Stores `data` at `key` as a multipart upload of one part (its ETag then
    // has the form of a joined object's, "...-1").
    bool put_multipart(const QString& key, const QByteArray& data);
    // Sets the bucket's lifecycle rules (the XML of PutBucketLifecycleConfiguration).
    bool set_lifecycle(const QByteArray& rules);
    // The keys of the multipart uploads begun and neither completed nor
    // aborted under `prefix`; false when the store did not answer.
    bool open_uploads(const QString& prefix, QStringList& keys);
    // The gateway ends as in a crash; the cluster behind it keeps its objects.
    bool kill_gateway();
    // The gateway again, on its old port; true once it serves.
    bool start_gateway();
    // Every request the gateway has answered so far, one line each:
    // "METHOD /bucket/key?query HTTP/1.1" STATUS ...
    QString log() const;
    // The cluster's own folder, logs under log/.
    QString folder() const { return m_dir.path(); }

private:
    bool script(const QStringList& arguments, QString* output = nullptr, int timeout_ms = 120000);

    QTemporaryDir m_dir;
    QString m_endpoint, m_access, m_secret;
    bool m_started = false;
};
