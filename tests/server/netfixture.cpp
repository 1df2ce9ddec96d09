/*
 * Turns JSON objects into text and back, builds the sign-in body and creates network module
 * objects through an entry function. ModuleLoader::load() must succeed before make(), which calls
 * through the pointer it stored.
 */
#include "netfixture.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include "testserver.h"

QJsonObject parse(const std::string& text) {
    // Text that is not a JSON object gives an empty object, the same result as "{}".
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::string dump(const QJsonObject& object) {
    return QJsonDocument(object).toJson().toStdString();
}

QString new_uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::string login_body(const QString& name, const QString& password) {
    return dump({{"account", name},
                 {"password", TestServer::password_digest(password)},
                 {"product_type", QJsonArray{3000, 4000, 5000, 7000}},
                 {"config_key", QJsonArray{"uto2_consume_type", "uto2_ad_open"}}});
}

bool ModuleLoader::load(QString* error) {
    m_entry = module_entry("libNetWork.so", *error);
    return m_entry != nullptr;
}

std::unique_ptr<share::INet> ModuleLoader::make(FakeMgr& mgr, const QString& login_address,
                                                const QString& course_address) {
    // The profile is filled in before the entry function receives the manager, so the addresses
    // and timeout are there from the start.
    mgr.profile.login_address = login_address.toStdString();
    mgr.profile.course_address = course_address.toStdString();
    mgr.profile.other["net_timeout_ms"] = "3000";
    // The result is null when the module's object does not implement share::INet.
    return std::unique_ptr<share::INet>(dynamic_cast<share::INet*>(m_entry(&mgr)));
}
