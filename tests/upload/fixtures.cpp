/*
 * Makes repeatable pseudo-random bytes, the same for the same size and seed, and writes them to
 * files for the upload tests.
 */
#include "fixtures.h"

#include <QFile>
#include <QRandomGenerator>

QByteArray pattern_bytes(qint64 size, quint32 seed) {
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qint64 i = 0; i < size; ++i) {
        data[static_cast<int>(i)] = static_cast<char>(random.generate() & 0xff);
    }
    return data;
}

QString write_fixture(const QString& dir, const QString& name, const QByteArray& data) {
    QString path = dir + "/" + name;
    QFile file(path);
    // A short write counts as failure too; the incomplete file stays on disk.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        return {};
    }
    return path;
}
