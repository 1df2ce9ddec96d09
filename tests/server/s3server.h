#pragma once
// An independent S3 server (the npm package s3rver, installed by the setup
// script) on a free loopback port with a temporary store and one bucket.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class S3Server {
public:
    // The server's fixed test credentials.
    static constexpr const char* access_id = "S3RVER";
    static constexpr const char* secret = "S3RVER";
    static constexpr const char* bucket = "uto-test";

    ~S3Server();
    bool start(QString& error);
    // Ends the server: its port refuses connections from then on.
    void stop();
    QString endpoint() const { return QString("http://127.0.0.1:%1").arg(m_port); }
    // The stored object, or a null array when the server has none.
    QByteArray object(const QString& key);
    // Everything the server logged so far (one line per request).
    QString log();

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_log;  // beside the store, never inside it
    QProcess m_process;
    int m_port = 0;
};
