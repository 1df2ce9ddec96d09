/*
 * Reads whole files and downloads into memory, and gives a marker text in place of bytes that
 * could not be had, so that a failed comparison shows why.
 */
#include "testbytes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

QString md5_hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray http_get(const QString& url) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QSignalSpy done(reply, &QNetworkReply::finished);
    // Not the bytes that came so far of an answer still under way.
    if (!reply->isFinished() && !done.wait(30000))
        reply->abort();
    // abort() leaves an error on the reply, so a time-out ends as "<error>" too.
    const QByteArray body =
        reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray("<error>");
    reply->deleteLater();
    return body;
}
