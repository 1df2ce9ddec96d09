#pragma once
// JSON operations of the course server sent as raw bodies, for tests that
// shape requests the network module never sends.
#include <httplib.h>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <string>

struct ApiReply {
    int status = -1;
    std::string body;
    QJsonObject envelope;
    bool strict_json = false;  // the body is one JSON object a strict parser accepts
    bool leaks_exception = false;
    QString text() const { return envelope.value("msg").toString(); }
    QJsonObject data() const { return envelope.value("data").toObject(); }
};

class ApiClient {
public:
    explicit ApiClient(int port);
    ApiReply post(const std::string& path, const std::string& body, const QString& token = {});
    ApiReply post(const std::string& path, const QJsonObject& body, const QString& token = {});

private:
    std::unique_ptr<httplib::Client> m_client;
};

// A catalogue node and a file record as the program sends them.
QJsonObject node_record(const QString& uuid, const QString& parent, int category);
QJsonObject file_record(const QString& uuid, const QString& holder, qint64 size,
                        const QString& upload_key = {});
