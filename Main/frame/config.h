#pragma once
// Per-user settings in one INI file in the data folder.
#include <memory>
#include <QSettings>
#include <QString>
#include "share/iconfig.h"

namespace uto {

class Config : public share::IConfig {
public:
    // Opens <data folder of appname>/<cfgfile>; an empty cfgfile leaves the store closed.
    void init(const QString& cfgfile, const QString& appname);
    void open(const char* path);

    bool contains(const char* key) override;
    bool set_value(const char* key, const QVariant& value) override;
    QVariant value(const char* key) override;
    std::string file_path() override;

private:
    std::unique_ptr<QSettings> settings;
    QString path;
};

}  // namespace uto
