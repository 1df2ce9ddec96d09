#pragma once
// What a client was told against what the server holds once a fault is over:
// every registration acknowledged to the client is listed, finished, with
// stored bytes equal to the local file it was sent from, and no listed record
// that says it is finished lacks its bytes or holds other bytes than its MD5
// names. Outcomes the client never learnt (a reply lost with a connection)
// may be listed or not; they too must have their bytes if listed as finished.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

class HistoryCheck {
public:
    // The client was told `uuid` is registered, its file sent from `local_path`.
    void acknowledged(const QString& uuid, const QString& local_path);
    // A record the server lists afterwards, with the bytes it serves for it
    // (null when it serves none).
    void listed(const QString& uuid, bool finished, const QString& md5, const QByteArray& stored);
    // What does not hold, one line each; empty when the history is sound.
    QStringList findings() const;

private:
    struct Record {
        bool finished = false;
        QString md5;
        QByteArray stored;
    };
    QMap<QString, QString> m_acknowledged;  // uuid -> local file
    QMap<QString, Record> m_listed;
};
