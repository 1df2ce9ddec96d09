/*
 * Keeps the settings in a map for readers and hands changes to one background thread that writes
 * them to the INI file. Each change goes into both `values` and `pending`; the writer takes
 * `pending` as a batch and stores it with the lock released. The counters `changes` and `stored`
 * tell flush() when its changes have been handled. open() must have succeeded before values can be
 * read or set.
 */
#include "frame/config.h"

#include <memory>
#include <utility>
#include <QDebug>
#include <QSettings>
#include "frame/datadir.h"

namespace uto {

Config::~Config() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock so the writer cannot miss it between testing its condition and going
        // to sleep.
        stopping = true;
    }
    wake.notify_all();
    if (writer.joinable())
        writer.join();
}

void Config::init(const QString& cfgfile, const QString& appname) {
    if (cfgfile.isEmpty())
        return;
    open((data_directory(appname) + "/" + cfgfile).toUtf8().constData());
}

// Takes no lock, so it belongs before any use from other threads. Once a file is open, further
// calls are ignored.
void Config::open(const char* file) {
    if (!file || opened)
        return;
    path = QString::fromUtf8(file);
    const QSettings stored_values(path, QSettings::IniFormat);
    for (const QString& key : stored_values.allKeys()) values.insert(key, stored_values.value(key));
    opened = true;
}

bool Config::contains(const char* key) {
    std::lock_guard<std::mutex> guard(lock);
    return opened && values.contains(QString::fromUtf8(key));
}

bool Config::set_value(const char* key, const QVariant& value) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!opened)
            return false;
        values.insert(QString::fromUtf8(key), value);
        // Several changes of one key before the writer wakes collapse into the last value, though
        // each still raises `changes`.
        pending.insert(QString::fromUtf8(key), value);
        ++changes;
        // Started with the first change: a process that never changes a
        // setting (or ends at once with an error) has no writer to end.
        if (!writer.joinable())
            writer = std::thread([this] { write_changes(); });
    }
    wake.notify_one();
    return true;
}

QVariant Config::value(const char* key) {
    std::lock_guard<std::mutex> guard(lock);
    return opened ? values.value(QString::fromUtf8(key)) : QVariant();
}

std::string Config::file_path() {
    return path.toUtf8().toStdString();
}

bool Config::flush() {
    std::unique_lock<std::mutex> guard(lock);
    // Only changes made before this call are waited for; later ones do not prolong it. With no
    // changes, 0 >= 0 holds and it returns at once.
    const quint64 wanted = changes;
    written.wait(guard, [&] { return stored >= wanted; });
    return !write_failed;
}

void Config::write_changes() {
    std::unique_ptr<QSettings> file;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || !pending.isEmpty(); });
        if (pending.isEmpty())
            return;  // stopping, and everything is written
        const QMap<QString, QVariant> batch = std::exchange(pending, {});
        // Read under the same lock as the exchange, so it counts exactly the changes up to this
        // batch. After three changes both `batch_end` and later `stored` are 3.
        const quint64 batch_end = changes;
        guard.unlock();
        if (!file)
            file = std::make_unique<QSettings>(path, QSettings::IniFormat);
        for (auto it = batch.begin(); it != batch.end(); ++it) file->setValue(it.key(), it.value());
        file->sync();
        const bool ok = file->status() == QSettings::NoError;
        if (!ok)
            qWarning() << "cannot write the settings file" << path;
        guard.lock();
        write_failed = !ok;
        // Advanced even after a failed write, otherwise flush() would wait forever; the failure is
        // reported through `write_failed`.
        stored = batch_end;
        written.notify_all();
    }
}

}  // namespace uto
