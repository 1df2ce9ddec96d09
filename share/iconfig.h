#pragma once
#include <string>
#include <QVariant>

namespace share {

// Per-user settings. Keys are UTF-8.
class IConfig {
public:
    virtual ~IConfig() = default;
    virtual bool contains(const char* key) = 0;
    virtual bool set_value(const char* key, const QVariant& value) = 0;
    // An invalid QVariant when the key is absent.
    virtual QVariant value(const char* key) = 0;
    virtual std::string file_path() = 0;
};

}  // namespace share
