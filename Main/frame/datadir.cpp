#include "frame/datadir.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace uto {

QString data_directory(const QString& name) {
    static QMutex mutex;
    static QString cached;
    QMutexLocker lock(&mutex);
    if (name.isEmpty())
        return cached;
    // The per-user data location, not the temporary folder's parent: on this
    // platform that parent is the file system root.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    cached = QString("%1/%2").arg(base, name);
    QDir().mkpath(cached);
    return cached;
}

}  // namespace uto
