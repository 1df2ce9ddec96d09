/*
 * Fills a test server with the catalogues of two accounts, then sends it requests as a publisher
 * or a viewer. set_up() has to succeed first, since it stores the server pointer, the client and
 * the tokens that later requests need. Catalogue and viewer requests all pass through call() and
 * differ in the token given: a publisher's, a viewer's, or an empty one while a viewer signs in.
 * Ids and tokens are read from the JSON replies, where an absent field turns into 0 or an empty
 * string.
 */
#include "viewerfixture.h"
#include <QDateTime>
#include <QJsonArray>
#include <QUuid>

QString ViewerFixture::uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Whole seconds, the unit in which grant() adds its 30 * 86400.
qint64 ViewerFixture::now() {
    return QDateTime::currentSecsSinceEpoch();
}

bool ViewerFixture::add_course(const QString& owner, const QString& parent, int category, QString& course,
                               QString& section, QString& video) {
    // The ids are made before any request, so the records can refer to each other; the caller's
    // variables are overwritten even if a request then fails.
    course = uuid();
    const QString chapter = uuid();
    section = uuid();
    video = uuid();
    // Parents come before children: the chapter names the course, and the section names the
    // chapter.
    QJsonArray nodes{node_record(course, parent, category), node_record(chapter, course, 9),
                     node_record(section, chapter, 10)};
    if (call("/api/course/add", QJsonObject{{"courses", nodes}}, owner).status != 200)
        return false;
    if (call("/api/files/add",
             QJsonObject{{"files", QJsonArray{file_record(video, section, 1000, "1-" + video)}}}, owner)
            .status != 200)
        return false;
    // Only the status counts here and the key in the reply is dropped; set_up() asks again for the
    // one it keeps.
    return call("/api/crypt_key", QJsonObject{{"video_uuid", video}}, owner).status == 200;
}

bool ViewerFixture::set_up(TestServer& test_server, int points, QString& error) {
    // Only the address is kept, so the server must outlive the fixture's use of it.
    server = &test_server;
    // Both accounts are added before the server starts, and the first failure skips the rest. With
    // points = 50 the argument reads "3000=50".
    if (!server->add_account("teacher", "teacher-pass", {"--product", QString("3000=%1").arg(points)}) ||
        !server->add_account("other", "other-pass", {"--product", "3000=10"}) || !server->start()) {
        error = server->error();
        return false;
    }
    // The port is read once start() has succeeded, and call() dereferences api, so this precedes
    // every catalogue request.
    api = std::make_unique<ApiClient>(server->port());
    token = server->sign_in("teacher", "teacher-pass", &account);
    other_token = server->sign_in("other", "other-pass");
    category = uuid();
    subcategory = uuid();
    QString section_b, section_d, other_section;
    QJsonArray top{node_record(category, "0", 6), node_record(subcategory, category, 7)};
    // course_a hangs directly from the category, course_b one level deeper, and course_d from "0",
    // outside both.
    if (call("/api/course/add", QJsonObject{{"courses", top}}, token).status != 200 ||
        !add_course(token, category, 8, course_a, section_a, video_a) ||
        !add_course(token, subcategory, 8, course_b, section_b, video_b) ||
        !add_course(token, "0", 8, course_d, section_d, video_d) ||
        !add_course(other_token, "0", 8, other_course, other_section, other_video)) {
        error = "cannot make the catalogue";
        return false;
    }
    picture = uuid();
    // The picture shares section_a with video_a, so that section holds two files of different
    // types.
    QJsonObject image = file_record(picture, section_a, 10, "1-" + picture);
    image["file_type"] = 5;
    if (call("/api/files/add", QJsonObject{{"files", QJsonArray{image}}}, token).status != 200) {
        error = "cannot add the picture";
        return false;
    }
    key_a =
        call("/api/crypt_key", QJsonObject{{"video_uuid", video_a}}, token).data()["crypt_key"].toString();
    return !key_a.isEmpty();
}

ApiReply ViewerFixture::call(const std::string& path, const QJsonObject& body, const QString& with) {
    return api->post(path, body, with);
}

ApiReply ViewerFixture::publisher(const std::string& path, const QJsonObject& body) {
    return call(path, body, token);
}

TestViewer ViewerFixture::sign_in(const QString& name, const QString& password) {
    const ApiReply reply =
        call("/api/watch/login",
             QJsonObject{
                 {"account", "teacher"}, {"name", name}, {"password", TestServer::password_digest(password)}},
             {});
    // A refused sign-in still carries the name, but has id 0 and an empty token.
    TestViewer viewer;
    viewer.name = name;
    viewer.id = reply.data()["viewer"].toObject()["id"].toInt();
    viewer.token = reply.data()["token"].toString();
    return viewer;
}

TestViewer ViewerFixture::add_viewer(const QString& name, const QString& password) {
    const ApiReply added = publisher(
        "/api/viewers/add", QJsonObject{{"name", name}, {"password", TestServer::password_digest(password)}});
    if (added.status != 200)
        return {};
    return sign_in(name, password);
}

// An expires_at of 0 means 30 days from now, 2592000 seconds; any other value is sent as it is, so
// a time in the past can be tested too.
int ViewerFixture::grant(const TestViewer& viewer, const QString& node, qint64 expires_at, int device_limit) {
    const ApiReply reply = publisher("/api/viewers/grant",
                                     QJsonObject{{"viewer_id", viewer.id},
                                                 {"node_uuid", node},
                                                 {"expires_at", expires_at ? expires_at : now() + 30 * 86400},
                                                 {"device_limit", device_limit}});
    return reply.data()["grant_id"].toInt();
}

ApiReply ViewerFixture::licence(const TestViewer& viewer, const QString& video, const DeviceKey& device) {
    return call(
        "/api/watch/licence",
        QJsonObject{{"video_uuid", video}, {"device_key", device.public_base64()}, {"device_label", "test"}},
        viewer.token);
}

ApiReply ViewerFixture::renew(const TestViewer& viewer, const ApiReply& given, const DeviceKey& device,
                              int seconds) {
    // The video and licence ids come from the earlier reply while the device is passed separately,
    // so a test can renew with another device's key. If that reply holds no licence, both ids are
    // left out of the request.
    const QJsonObject licence = given.data()["licence"].toObject();
    return call("/api/watch/licence/renew",
                QJsonObject{{"video_uuid", licence["video_uuid"]},
                            {"licence_id", licence["id"]},
                            {"device_key", device.public_base64()},
                            {"seconds", seconds}},
                viewer.token);
}

bool ViewerFixture::execute(const QString& sql) {
    return server->execute(sql);
}

QJsonObject ViewerFixture::listed(const TestViewer& viewer) {
    const QJsonArray viewers =
        publisher("/api/viewers/list", QJsonObject{{"search", viewer.name}, {"limit", 200}})
            .data()["viewers"]
            .toArray();
    // Compares ids, so other viewers returned by the search are passed over; no match gives an
    // empty object.
    for (const auto& entry : viewers)
        if (entry.toObject()["id"].toInt() == viewer.id)
            return entry.toObject();
    return {};
}
