#pragma once
// Per-user settings in one INI file in the data folder. The program reads and
// changes them in memory; a writer thread of the store's own puts changes into
// the file, so the window never waits for the disk (a flush of the file can
// take long while the disk is busy with a video).
#include <condition_variable>
#include <mutex>
#include <thread>
#include <QMap>
#include <QString>
#include <QVariant>
#include "share/iconfig.h"

namespace uto {

class Config : public share::IConfig {
public:
    Config() = default;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    // Puts what is still pending into the file before it goes.
    ~Config() override;

    // Opens <data folder of appname>/<cfgfile>; an empty cfgfile leaves the store closed.
    void init(const QString& cfgfile, const QString& appname);
    void open(const char* path);

    bool contains(const char* key) override;
    bool set_value(const char* key, const QVariant& value) override;
    QVariant value(const char* key) override;
    std::string file_path() override;

    // Waits until every change made so far is in the file; false when the
    // file could not be written.
    bool flush();

private:
    void write_changes();

    QString path;
    std::mutex lock;
    std::condition_variable wake;     // the writer: changes, or the end
    std::condition_variable written;  // flush(): the writer stored a batch
    bool opened = false;
    bool stopping = false;
    bool write_failed = false;
    QMap<QString, QVariant> values;   // what the program sees
    QMap<QString, QVariant> pending;  // changes not yet handed to the writer
    quint64 changes = 0;              // changes made so far
    quint64 stored = 0;               // changes in the file
    std::thread writer;
};

}  // namespace uto
