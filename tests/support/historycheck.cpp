/*
 * Keeps what the client was told and what the server lists in two maps keyed by uuid, and compares
 * them only in findings(), so the two may be filled in any order. findings() checks the
 * acknowledged records against the list and the local files first, then the finished listed
 * records against their own MD5.
 */
#include "historycheck.h"
#include <QCryptographicHash>
#include <QFile>

namespace {

QString md5_of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString md5_of_file(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // An empty result means the file could not be opened or read; an empty file still gives 32
    // digits.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

void HistoryCheck::acknowledged(const QString& uuid, const QString& local_path) {
    m_acknowledged.insert(uuid, local_path);
}

void HistoryCheck::listed(const QString& uuid, bool finished, const QString& md5, const QByteArray& stored) {
    m_listed.insert(uuid, {finished, md5, stored});
}

QStringList HistoryCheck::findings() const {
    QStringList found;
    for (auto it = m_acknowledged.begin(); it != m_acknowledged.end(); ++it) {
        const auto listed = m_listed.find(it.key());
        if (listed == m_listed.end()) {
            found << "acknowledged " + it.key() + " is not listed";
            continue;
        }
        if (!listed->finished)
            found << "acknowledged " + it.key() + " is listed as unfinished";
        // The local file is read now, not when it was acknowledged, so it must still be there
        // unchanged.
        const QString local = md5_of_file(it.value());
        if (local.isEmpty())
            found << "the local file of " + it.key() + " cannot be read: " + it.value();
        else if (!listed->stored.isNull() && md5_of(listed->stored) != local)
            found << "acknowledged " + it.key() + " is stored with other bytes than " + it.value();
    }
    for (auto it = m_listed.begin(); it != m_listed.end(); ++it) {
        if (!it->finished)
            continue;
        // Null and empty differ: a zero-length body that is not null is hashed like other bytes.
        if (it->stored.isNull())
            found << "listed " + it.key() + " has no stored bytes";
        else if (md5_of(it->stored) != it->md5.toLower())
            found << "listed " + it.key() + " holds other bytes than its MD5 names";
    }
    return found;
}
