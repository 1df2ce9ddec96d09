#pragma once
// A publisher's account with a catalogue for viewers' tests: a category with a
// course and a sub-category with another, a course of its own, and another
// account's course, each with a video whose content key exists; viewers made
// by the publisher and signed in; licences asked and renewed as the pages do.
#include <QJsonObject>
#include <QString>
#include <memory>
#include "apiclient.h"
#include "devicekey.h"
#include "testserver.h"

struct TestViewer {
    int id = 0;
    QString name;
    QString token;
};

class ViewerFixture {
public:
    // The publisher "teacher" with `points` E点, and "other" with some.
    bool set_up(TestServer& server, int points, QString& error);

    // An operation with the publisher's token (or the one given).
    ApiReply publisher(const std::string& path, const QJsonObject& body = {});
    ApiReply call(const std::string& path, const QJsonObject& body, const QString& token);
    // A viewer added by the publisher and signed in; empty token on failure.
    TestViewer add_viewer(const QString& name, const QString& password = "viewer-pass");
    TestViewer sign_in(const QString& name, const QString& password = "viewer-pass");
    // A grant of `node` until `expires_at` (default: a month on); its id, 0 on failure.
    int grant(const TestViewer& viewer, const QString& node, qint64 expires_at = 0, int device_limit = 0);
    ApiReply licence(const TestViewer& viewer, const QString& video, const DeviceKey& device);
    ApiReply renew(const TestViewer& viewer, const ApiReply& given, const DeviceKey& device, int seconds = 0);
    // The viewer as the publisher's list shows it.
    QJsonObject listed(const TestViewer& viewer);
    // Runs SQL on the server's database.
    bool execute(const QString& sql);
    static QString uuid();
    static qint64 now();

    TestServer* server = nullptr;
    std::unique_ptr<ApiClient> api;
    QString token;        // the publisher's
    QString other_token;  // another publisher's
    int account = 0;
    QString category, subcategory, course_a, course_b, course_d, other_course;
    QString section_a;
    QString video_a, video_b, video_d, other_video, picture;
    QString key_a;  // video_a's content key

    // A course under `parent` with a chapter, a section and a video whose content key exists.
    bool add_course(const QString& token, const QString& parent, int category, QString& course,
                    QString& section, QString& video);
};
