#include "apiclient.h"
#include <QJsonDocument>

ApiClient::ApiClient(int port) : m_client(std::make_unique<httplib::Client>("127.0.0.1", port)) {
    // The server may hold a request for seconds on purpose (an attempt waiting
    // for the others of its address to end), more on a loaded machine: the
    // library's 5 s ended such requests unanswered.
    m_client->set_read_timeout(60, 0);
}

ApiReply ApiClient::post(const std::string& path, const std::string& body, const QString& token) {
    httplib::Headers headers;
    if (!token.isEmpty())
        headers.emplace("Authorization", "Bearer " + token.toStdString());
    ApiReply reply;
    auto res = m_client->Post(path.c_str(), headers, body, "application/json; charset=utf-8");
    // No answer at all: the status stays -1, which no HTTP answer has.
    if (!res)
        return reply;
    reply.status = res->status;
    reply.body = res->body;
    // httplib reports an exception thrown in a handler through this header.
    reply.leaks_exception = res->has_header("EXCEPTION_WHAT");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(res->body), &error);
    reply.strict_json = error.error == QJsonParseError::NoError && document.isObject();
    // Empty when the body is not a JSON object, so text() and data() are empty too.
    reply.envelope = document.object();
    return reply;
}

ApiReply ApiClient::post(const std::string& path, const QJsonObject& body, const QString& token) {
    return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), token);
}

QJsonObject node_record(const QString& uuid, const QString& parent, int category) {
    return {{"uuid", uuid}, {"parent_uuid", parent}, {"category", category}, {"name", "n"}};
}

QJsonObject file_record(const QString& uuid, const QString& holder, qint64 size, const QString& upload_key) {
    return {{"uuid", uuid},   {"course_uuid", holder},    {"name", "f"},         {"size", size},
            {"file_type", 0}, {"upload_key", upload_key}, {"upload_finished", 1}};
}
