/*
 * Runs s3rver under node as a child process and learns from its log file which port it got.
 * start() must succeed before endpoint() or object() is of use, since both need that port. The log
 * can be read again at any time, also after the server has ended.
 */
#include "s3server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

S3Server::~S3Server() {
    stop();
}

void S3Server::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool S3Server::start(QString& error) {
    QString script = UTO_S3RVER;
    if (!QFile::exists(script)) {
        error = "s3rver is not installed (" + script + "); run scripts/setup";
        return false;
    }
    // The log goes to a file: node writes to a pipe synchronously, so a pipe
    // that nobody empties while a test or benchmark waits on something else
    // would stop the whole server once it is full.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_log.path() + "/s3rver.log");
    m_process.start("node",
                    {script, "-d", m_dir.path(), "-a", "127.0.0.1", "-p", "0", "--configure-bucket", bucket});
    QElapsedTimer clock;
    clock.start();
    QRegularExpression ready("listening on [^\\s:]+:(\\d+)");
    while (clock.elapsed() < 30000 && m_process.state() != QProcess::NotRunning) {
        // Serves as the pause between looks at the log, and returns early if node exits, which
        // also ends the loop.
        m_process.waitForFinished(200);
        auto match = ready.match(log());
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
    }
    error = "s3rver did not start: " + log();
    return false;
}

QByteArray S3Server::object(const QString& key) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(endpoint() + "/" + bucket + "/" + key)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    QByteArray data = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    // A null array means that there is no such object, so a stored object of zero bytes must come
    // back empty but not null.
    if (reply->error() == QNetworkReply::NoError && data.isNull()) {
        data = QByteArray("");
    }
    reply->deleteLater();
    return data;
}

QString S3Server::log() {
    QFile file(m_log.path() + "/s3rver.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
