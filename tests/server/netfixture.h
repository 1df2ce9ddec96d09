#pragma once
// Shared pieces of the network module tests: the module loaded from
// UTO_BIN_DIR as the program loads it, and JSON helpers.
#include <QJsonObject>
#include <QString>
#include <memory>
#include <string>
#include "modulehost.h"
#include "share/inet.h"

QJsonObject parse(const std::string& text);
std::string dump(const QJsonObject& object);
QString new_uuid();
// The sign-in body as the program builds it.
std::string login_body(const QString& name, const QString& password);

class ModuleLoader {
public:
    bool load(QString* error);
    // A module object whose profile points at the given addresses.
    std::unique_ptr<share::INet> make(FakeMgr& mgr, const QString& login_address,
                                      const QString& course_address);

private:
    get_uto_module_fn m_entry = nullptr;
};
