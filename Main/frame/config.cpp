#include "frame/config.h"

#include "frame/datadir.h"

namespace uto {

void Config::init(const QString& cfgfile, const QString& appname) {
    if (cfgfile.isEmpty())
        return;
    open((data_directory(appname) + "/" + cfgfile).toUtf8().constData());
}

void Config::open(const char* file) {
    if (!file)
        return;
    path = QString::fromUtf8(file);
    settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

bool Config::contains(const char* key) {
    return settings && settings->contains(QString::fromUtf8(key));
}

bool Config::set_value(const char* key, const QVariant& value) {
    if (!settings)
        return false;
    settings->setValue(QString::fromUtf8(key), value);
    return true;
}

QVariant Config::value(const char* key) {
    return settings ? settings->value(QString::fromUtf8(key)) : QVariant();
}

std::string Config::file_path() {
    return path.toUtf8().toStdString();
}

}  // namespace uto
