// Viewers' licences: who gets a video's key and who does not, when a renewal is
// refused, devices and streams at once, the wrapped key, and which token opens
// which operations.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QtTest>
#include <functional>
#include "devicekey.h"
#include "viewerfixture.h"

namespace {

// What a row does to its viewer before the licence is asked (or renewed).
using Change = std::function<bool(ViewerFixture&, const TestViewer&, int grant)>;

// The rows that ask or renew with nothing altered use this. A Change returns whether its set-up
// worked, and the tests check that with QVERIFY, so this one returns true.
bool no_change(ViewerFixture&, const TestViewer&, int) {
    return true;
}

// Moves the expiry to 60 s before f.now() straight in the database, so a row needs no waiting for
// a grant to run out.
bool expire(ViewerFixture& f, const TestViewer&, int grant) {
    return f.execute(QString("UPDATE grants SET expires_at = %1 WHERE id = %2").arg(f.now() - 60).arg(grant));
}

// Goes through the publisher's own operation. Any status but 200 gives false, which stops the row
// at its set-up instead of letting it blame the licence answer.
bool revoke_grant(ViewerFixture& f, const TestViewer&, int grant) {
    return f.publisher("/api/viewers/grant/revoke", QJsonObject{{"grant_id", grant}}).status == 200;
}

// Acts on the viewer as a whole and leaves the grant as it was, so a refusal after it comes from
// the viewer's state alone.
bool disable(ViewerFixture& f, const TestViewer& viewer, int) {
    return f.publisher("/api/viewers/update", QJsonObject{{"viewer_id", viewer.id}, {"disabled", true}})
               .status == 200;
}

// Reads the reason from the first record. licence_rules asks one licence for each fresh viewer, so
// that record is the request just made. "(none)" keeps a missing record apart from the empty
// reason of a licence that was given.
QString refusal_of(ViewerFixture& f, const TestViewer& viewer) {
    const QJsonArray records = f.publisher("/api/viewers/records", QJsonObject{{"viewer_id", viewer.id}})
                                   .data()["records"]
                                   .toArray();
    return records.isEmpty() ? QString("(none)") : records[0].toObject()["refused"].toString();
}

}  // namespace

// QtTest columns hold their values as meta-types, so std::function has to be declared as one
// before addColumn and QFETCH can use it. The macro specialises a Qt template and must stand
// outside any namespace.
Q_DECLARE_METATYPE(Change)

class TestViewers : public QObject {
    Q_OBJECT

    TestServer server;
    // One fixture serves all the tests, so courses, settings and viewers made by one test are
    // still there for the next. Declared after server, it is destroyed before it.
    ViewerFixture f;
    // Counts up through the whole run and is not reset between tests or rows, which keeps the
    // names viewer1, viewer2 and so on distinct on the shared server.
    int row = 0;

    // Grants, devices and records gather on a viewer, so each test row starts with a new one.
    // Reusing a viewer would let an earlier row's grant or device change the result.
    TestViewer fresh_viewer() { return f.add_viewer(QString("viewer%1").arg(++row)); }

private slots:
    // QtTest runs this once before the other tests and runs none of them if it fails, so they may
    // rely on a fixture that is set up.
    void initTestCase() {
        QString error;
        QVERIFY2(f.set_up(server, 1000, error), qPrintable(error));
    }

    // A licence is given only for a video that a live grant of the viewer
    // covers, while the viewer is active; every refusal is recorded with its reason.
    void licence_rules_data() {
        QTest::addColumn<QString>("granted");  // a member of the fixture, by name
        QTest::addColumn<QString>("video");
        // A row's value must have exactly the column's type, as QtTest does not convert it. That
        // is why plain functions are wrapped as Change(...) below.
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        QTest::newRow("the course") << "course_a"
                                    << "video_a" << Change(no_change) << 200 << ""
                                    << "";
        QTest::newRow("its category") << "category"
                                      << "video_a" << Change(no_change) << 200 << ""
                                      << "";
        // video_b lies one level deeper than video_a, so this row shows that a category's grant
        // reaches down through its sub-categories.
        QTest::newRow("a course of its sub-category") << "category"
                                                      << "video_b" << Change(no_change) << 200 << ""
                                                      << "";
        QTest::newRow("expired") << "course_a"
                                 << "video_a" << Change(expire) << 403 << "expired"
                                 << "到期";
        QTest::newRow("revoked") << "course_a"
                                 << "video_a" << Change(revoke_grant) << 403 << "revoked"
                                 << "收回";
        QTest::newRow("another course") << "course_a"
                                        << "video_d" << Change(no_change) << 403 << "not_granted"
                                        << "还没有";
        // The category covers both courses, but a grant on one of them does not spread to the
        // other.
        QTest::newRow("a course beside it") << "course_b"
                                            << "video_a" << Change(no_change) << 403 << "not_granted"
                                            << "还没有";
        // This row and the next expect the same 404 and message, so the reply does not tell
        // another account's video from a file that is no video at all.
        QTest::newRow("another account's video") << "course_a"
                                                 << "other_video" << Change(no_change) << 404 << "no_video"
                                                 << "视频不存在";
        QTest::newRow("a picture") << "course_a"
                                   << "picture" << Change(no_change) << 404 << "no_video"
                                   << "视频不存在";
        // The grant is live and covers the video, yet the viewer's state outweighs it.
        QTest::newRow("a disabled viewer") << "course_a"
                                           << "video_a" << Change(disable) << 403 << "viewer_disabled"
                                           << "停用";
    }

    void licence_rules() {
        QFETCH(QString, granted);
        QFETCH(QString, video);
        QFETCH(Change, change);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        // Rows name the fixture's members as text and this map turns the names into uuids. A name
        // used in a row must be listed here: operator[] on a const QMap returns an empty string
        // for an unknown one, with no error.
        const QMap<QString, QString> named{{"course_a", f.course_a},       {"course_b", f.course_b},
                                           {"category", f.category},       {"video_a", f.video_a},
                                           {"video_b", f.video_b},         {"video_d", f.video_d},
                                           {"other_video", f.other_video}, {"picture", f.picture}};
        const TestViewer viewer = fresh_viewer();
        QVERIFY(!viewer.token.isEmpty());
        const int grant = f.grant(viewer, named[granted]);
        QVERIFY(grant > 0);
        // The change comes after the grant, whose id it may need, and before the licence, which
        // has to meet the changed state.
        QVERIFY(change(f, viewer, grant));
        DeviceKey device;
        const ApiReply reply = f.licence(viewer, named[video], device);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QVERIFY(!reply.data()["licence"].toObject()["key"].toObject()["sealed"].toString().isEmpty());
            // A licence that was given is recorded too, with an empty reason. With no record at
            // all this would compare "(none)" and fail.
            QCOMPARE(refusal_of(f, viewer), QString());
            return;
        }
        QVERIFY2(reply.text().contains(message), qPrintable(reply.text()));
        // A refusal still has a body for its message, but its data is empty, so no key or other
        // part of a licence comes with it.
        QVERIFY(!reply.body.empty() && reply.data().isEmpty());
        QCOMPARE(refusal_of(f, viewer), reason);
    }

    // Every renewal asks every rule again: a change made after the licence
    // was given refuses the next renewal, which ends the licence.
    void renewal_rules_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing changed") << Change(no_change) << 200 << "";
        QTest::newRow("grant revoked") << Change(revoke_grant) << 403 << "收回";
        QTest::newRow("grant expired") << Change(expire) << 403 << "到期";
        QTest::newRow("viewer disabled") << Change(disable) << 403 << "停用";
        // Only one device has asked by now, so the list must hold exactly one entry. Any other
        // size returns false and fails the row before the wrong device could be removed.
        QTest::newRow("device removed") << Change([](ViewerFixture& f, const TestViewer& viewer, int) {
            const QJsonArray devices = f.listed(viewer)["devices"].toArray();
            return devices.size() == 1 && f.publisher("/api/viewers/device/remove",
                                                      QJsonObject{{"device_id", devices[0].toObject()["id"]}})
                                                  .status == 200;
        }) << 403 << "移除";
        // Here the licence itself has run out while viewer, grant and device are still good, so
        // the status is 410 and not the 403 of the rows above.
        QTest::newRow("licence ran out") << Change([](ViewerFixture& f, const TestViewer& viewer, int) {
            return f.execute(QString("UPDATE licences SET expires_at = %1 WHERE viewer_id = %2")
                                 .arg(f.now() - 1)
                                 .arg(viewer.id));
        }) << 410 << "过期";
    }

    void renewal_rules() {
        QFETCH(Change, change);
        QFETCH(int, status);
        QFETCH(QString, message);
        const TestViewer viewer = fresh_viewer();
        const int grant = f.grant(viewer, f.category);
        DeviceKey device;
        const ApiReply given = f.licence(viewer, f.video_a, device);
        // The licence must be given first. Otherwise the refusal below could come from something
        // other than the change.
        QCOMPARE(given.status, 200);
        QVERIFY(change(f, viewer, grant));
        const ApiReply renewed = f.renew(viewer, given, device);
        QCOMPARE(renewed.status, status);
        if (status == 200) {
            QVERIFY(renewed.data()["licence"].toObject()["expires_at"].toInt() >= f.now());
            // A renewal extends the time but does not send the key again, so a player has to keep
            // the one that came with the licence.
            QVERIFY(!renewed.data()["licence"].toObject().contains("key"));
            return;
        }
        QVERIFY2(renewed.text().contains(message), qPrintable(renewed.text()));
        // The licence is over: it stays refused, for the same reason.
        const ApiReply again = f.renew(viewer, given, device);
        QCOMPARE(again.status, status);
        QCOMPARE(again.text(), renewed.text());
    }

    // A renewal is the licence's own: another viewer's licence, or the
    // licence renewed with another device's key, is refused.
    void renewal_belongs_to_its_viewer_and_device() {
        // Both viewers hold a grant on the same course, so the stranger is refused because the
        // licence is not theirs and not for want of a grant.
        const TestViewer owner = fresh_viewer(), stranger = fresh_viewer();
        f.grant(owner, f.course_a);
        f.grant(stranger, f.course_a);
        DeviceKey device, other;
        const ApiReply given = f.licence(owner, f.video_a, device);
        QCOMPARE(given.status, 200);
        QCOMPARE(f.renew(stranger, given, device).status, 404);
        QCOMPARE(f.renew(owner, given, other).status, 403);
        // QJsonObject hands out copies, so the altered licence has to be put back layer by layer:
        // into data, then data into the envelope. Only moved is altered; given stays as the server
        // sent it.
        QJsonObject mismatched = given.data()["licence"].toObject();
        mismatched["video_uuid"] = f.video_b;
        ApiReply moved = given;
        QJsonObject data = moved.envelope["data"].toObject();
        data["licence"] = mismatched;
        moved.envelope["data"] = data;
        // The licence id is real and so is video_b, but they do not belong together, and the
        // answer is the same 404 as for a licence of someone else.
        QCOMPARE(f.renew(owner, moved, device).status, 404);
    }

    // Seconds watched come from renewals, never more than the time that passed.
    void seconds_watched_are_bounded_by_time() {
        const TestViewer viewer = fresh_viewer();
        f.grant(viewer, f.course_a);
        DeviceKey device;
        const ApiReply given = f.licence(viewer, f.video_a, device);
        const QString id = QString::number(given.data()["licence"].toObject()["id"].toInt());
        // Moving asked_at back 40 s leaves room for the 30 s reported next, so the first renewal
        // counts them in full.
        QVERIFY(f.execute(QString("UPDATE licences SET asked_at = asked_at - 40 WHERE id = %1").arg(id)));
        QCOMPARE(f.renew(viewer, given, device, 30).status, 200);
        // The second renewal is bounded by the time since the first: the 20 s
        // moved back, and what really passed, counted in whole seconds.
        QElapsedTimer passed;
        passed.start();
        QVERIFY(f.execute(QString("UPDATE licences SET renewed_at = renewed_at - 20 WHERE id = %1").arg(id)));
        // Reports 3600 s when about 20 have passed since the last renewal, so only about 20 may be
        // added to the 30 already counted.
        QCOMPARE(f.renew(viewer, given, device, 3600).status, 200);
        // The server may tick over to another second during the test. If 300 ms passed, slack is 0
        // + 1 = 1, and totals of 50 or 51 are accepted.
        const int slack = int(passed.elapsed() / 1000) + 1;
        const int seconds = server.query("SELECT seconds FROM licences WHERE id = " + id).value(0).value(0).toInt();
        QVERIFY2(seconds >= 50 && seconds <= 50 + slack, qPrintable(QString::number(seconds)));
    }

    // A new device is added up to the limit (2, or a grant's own), then refused;
    // the publisher removes one, which frees its place, and its key is not taken again.
    void devices_up_to_the_limit() {
        const TestViewer viewer = fresh_viewer();
        f.grant(viewer, f.course_a);
        DeviceKey first, second, third;
        QCOMPARE(f.licence(viewer, f.video_a, first).status, 200);
        QCOMPARE(f.licence(viewer, f.video_a, second).status, 200);
        const ApiReply refused = f.licence(viewer, f.video_a, third);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.text(), QString::fromUtf8("已达到设备上限，请联系课程发布者"));
        // The devices already known still play.
        QCOMPARE(f.licence(viewer, f.video_a, first).status, 200);
        // The test removes devices[0] and then expects first to be refused, so it relies on the
        // list beginning with the device that was added first.
        const QJsonArray devices = f.listed(viewer)["devices"].toArray();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(
            f.publisher("/api/viewers/device/remove", QJsonObject{{"device_id", devices[0].toObject()["id"]}})
                .status,
            200);
        // With first removed, second and third fill the two places. first is then refused as a
        // removed device, and fourth because the limit is reached again.
        QCOMPARE(f.licence(viewer, f.video_a, third).status, 200);
        QCOMPARE(f.licence(viewer, f.video_a, first).status, 403);
        // A grant with more devices raises the limit for what it covers.
        DeviceKey fourth;
        QCOMPARE(f.licence(viewer, f.video_a, fourth).status, 403);
        // The earlier grant on this course stays in place, and the larger limit of the two counts:
        // with 3 allowed, fourth joins second and third.
        f.grant(viewer, f.course_a, 0, 3);
        QCOMPARE(f.licence(viewer, f.video_a, fourth).status, 200);
    }

    // The newest licence wins: a second device's licence ends the first's at
    // its next renewal; with two streams allowed both play and a third ends the oldest.
    void streams_at_once() {
        const TestViewer viewer = fresh_viewer();
        // Five devices are allowed so that the three used here never meet the device limit, and
        // each 409 below is about streams only.
        f.grant(viewer, f.course_a, 0, 5);
        DeviceKey a, b, c;
        const ApiReply first = f.licence(viewer, f.video_a, a);
        const ApiReply second = f.licence(viewer, f.video_a, b);
        QCOMPARE(second.status, 200);
        QCOMPARE(f.renew(viewer, second, b).status, 200);
        const ApiReply taken = f.renew(viewer, first, a);
        QCOMPARE(taken.status, 409);
        QCOMPARE(taken.text(), QString::fromUtf8("该账号正在其他设备上播放"));

        QCOMPARE(f.publisher("/api/viewers/settings/set", QJsonObject{{"streams", 2}}).status, 200);
        // Raising the setting does not bring back the licence that was ended, so device a asks for
        // a new one. Now second and again are the two streams.
        const ApiReply again = f.licence(viewer, f.video_a, a);
        QCOMPARE(f.renew(viewer, second, b).status, 200);
        QCOMPARE(f.renew(viewer, again, a).status, 200);
        const ApiReply third = f.licence(viewer, f.video_a, c);
        // The third licence made three streams where two are allowed, so second, the oldest, was
        // ended, while again and third go on.
        QCOMPARE(f.renew(viewer, second, b).status, 409);
        QCOMPARE(f.renew(viewer, again, a).status, 200);
        QCOMPARE(f.renew(viewer, third, c).status, 200);
        // A licence the player ended no longer counts.
        const QJsonObject ended = third.data()["licence"].toObject();
        QCOMPARE(f.call("/api/watch/licence/end",
                        QJsonObject{{"video_uuid", ended["video_uuid"]},
                                    {"licence_id", ended["id"]},
                                    {"device_key", c.public_base64()}},
                        viewer.token)
                     .status,
                 200);
        // Ending third left only again, so this licence makes two and ends nobody. Were third
        // still counted, again would be the oldest of three and its renewal would fail.
        const ApiReply fourth = f.licence(viewer, f.video_a, b);
        QCOMPARE(f.renew(viewer, again, a).status, 200);
        QCOMPARE(f.renew(viewer, fourth, b).status, 200);
        // The setting belongs to the publisher and outlasts this test, so it goes back to one
        // stream for the tests that follow.
        QCOMPARE(f.publisher("/api/viewers/settings/set", QJsonObject{{"streams", 1}}).status, 200);
    }

    // The wrapped key opens with the device's private key to the video's
    // content key, and with no other key; bound to its video, it does not open for another.
    void the_key_opens_only_on_its_device() {
        const TestViewer viewer = fresh_viewer();
        f.grant(viewer, f.course_a);
        DeviceKey device, other;
        const ApiReply given = f.licence(viewer, f.video_a, device);
        const QJsonObject key = given.data()["licence"].toObject()["key"].toObject();
        // The scheme is compared as a whole string because both sides must agree on every part of
        // it to open the key.
        QCOMPARE(key["scheme"].toString(), QString("P-256 HKDF-SHA-256 AES-256-GCM v1"));
        QCOMPARE(QString::fromLatin1(device.unwrap(key, f.video_a)), f.key_a);
        // AES-GCM checks its tag on opening, so a wrong device key or a wrong video gives a null
        // result and not some wrong bytes.
        QVERIFY(other.unwrap(key, f.video_a).isNull());
        QVERIFY(device.unwrap(key, f.video_b).isNull());
        // Every licence has a key pair of its own.
        const QJsonObject again =
            f.licence(viewer, f.video_a, device).data()["licence"].toObject()["key"].toObject();
        // Same viewer, device and video, yet both the ephemeral key and the sealed bytes differ,
        // while the content key inside is the same.
        QVERIFY(again["ephemeral_key"] != key["ephemeral_key"]);
        QVERIFY(again["sealed"] != key["sealed"]);
        QCOMPARE(QString::fromLatin1(device.unwrap(again, f.video_a)), f.key_a);
        // No key of any video appears in the records.
        const QList<QStringList> rows = server.query("SELECT * FROM licences");
        // The table holds the licences of all the tests run so far, and every column of each row
        // is searched.
        for (const QStringList& row : rows) QVERIFY(!row.join(' ').contains(f.key_a));
    }

    // A device key that is no P-256 point is refused before anything is read.
    void malformed_device_keys_data() {
        QTest::addColumn<QString>("key");
        // Most rows below are built from this valid key with one thing spoiled, so each refusal
        // points to that one fault.
        DeviceKey real;
        QByteArray off_curve = real.public_key();
        // The key is 65 bytes: a form byte, 32 bytes of x and 32 of y. Flipping the lowest bit of
        // y keeps length and form right but moves the point off the curve.
        off_curve[64] = char(off_curve[64] ^ 1);
        // The form byte and x alone, marked 0x02 for an even y, are a proper compressed point. It
        // is refused for its form, not for a bad value.
        QByteArray compressed = real.public_key().left(33);
        compressed[0] = 0x02;
        QTest::newRow("empty") << QString();
        QTest::newRow("not Base64") << "****";
        // Qt's default Base64 decoding skips characters it does not know, which would turn this
        // back into a good key. The row requires a strict reading.
        QTest::newRow("Base64 with blanks") << real.public_base64().insert(8, ' ');
        QTest::newRow("64 bytes") << QString::fromLatin1(real.public_key().left(64).toBase64());
        QTest::newRow("66 bytes") << QString::fromLatin1((real.public_key() + '\0').toBase64());
        QTest::newRow("compressed") << QString::fromLatin1(compressed.toBase64());
        QTest::newRow("off the curve") << QString::fromLatin1(off_curve.toBase64());
        QTest::newRow("zeros") << QString::fromLatin1(QByteArray(65, '\0').toBase64());
        QTest::newRow("the point at infinity") << QString::fromLatin1(QByteArray(1, '\0').toBase64());
        // 65536 characters "A" are well-formed Base64 for 49152 zero bytes, so this row tests the
        // length and not the alphabet.
        QTest::newRow("64 KiB") << QString(1 << 16, 'A');
    }

    void malformed_device_keys() {
        QFETCH(QString, key);
        const TestViewer viewer = fresh_viewer();
        f.grant(viewer, f.course_a);
        // Calls the operation directly, as f.licence takes a DeviceKey and could not send a
        // malformed one.
        const ApiReply reply = f.call(
            "/api/watch/licence", QJsonObject{{"video_uuid", f.video_a}, {"device_key", key}}, viewer.token);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.text(), QString::fromUtf8("设备密钥无效"));
        // No device was stored, so a malformed key does not use up one of the viewer's places.
        QCOMPARE(server.query(QString("SELECT COUNT(*) FROM devices WHERE viewer_id = %1").arg(viewer.id)),
                 QList<QStringList>{{"0"}});
    }

    // A viewer's token opens no publisher's operation (403), a publisher's no
    // viewer's (403); a token of neither kind opens nothing (401).
    void tokens_of_each_kind_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("for_viewers");
        // Each path serves as the row's name and as its value. An operation not listed in one of
        // these two loops is not tested here.
        for (const char* path : {"/api/logout",
                                 "/api/account/check",
                                 "/api/course/tree",
                                 "/api/course/list",
                                 "/api/course/add",
                                 "/api/course/update",
                                 "/api/course/add_ex",
                                 "/api/course/update_ex",
                                 "/api/course/delete_ex",
                                 "/api/files/add",
                                 "/api/files/update",
                                 "/api/files/order",
                                 "/api/files/rename",
                                 "/api/crypt_key",
                                 "/api/viewers/list",
                                 "/api/viewers/add",
                                 "/api/viewers/update",
                                 "/api/viewers/password",
                                 "/api/viewers/grant",
                                 "/api/viewers/grant/update",
                                 "/api/viewers/grant/revoke",
                                 "/api/viewers/device/remove",
                                 "/api/viewers/codes/make",
                                 "/api/viewers/codes/list",
                                 "/api/viewers/codes/revoke",
                                 "/api/viewers/codes/export",
                                 "/api/viewers/records",
                                 "/api/viewers/records/export",
                                 "/api/viewers/settings",
                                 "/api/viewers/settings/set"})
            QTest::newRow(path) << path << false;
        for (const char* path : {"/api/watch/logout", "/api/watch/courses", "/api/watch/course",
                                 "/api/watch/licence", "/api/watch/licence/renew", "/api/watch/licence/end"})
            QTest::newRow(path) << path << true;
    }

    void tokens_of_each_kind() {
        QFETCH(QString, path);
        QFETCH(bool, for_viewers);
        // Static, so all rows share one viewer. Its token has to survive the refused /api/logout,
        // since a token logged out there would get 401 instead of 403 in later rows.
        static const TestViewer viewer = fresh_viewer();
        const std::string route = path.toStdString();
        // The request has no fields, so a 403 also shows that the token's kind is judged before
        // the fields are.
        const ApiReply wrong_kind = f.call(route, {}, for_viewers ? f.token : viewer.token);
        QCOMPARE(wrong_kind.status, 403);
        QVERIFY2(wrong_kind.text().contains(QString::fromUtf8(for_viewers ? "学员帐号登录" : "学员帐号不能")),
                 qPrintable(wrong_kind.text()));
        // An unknown token and a missing one both give 401, while 403 is kept for a genuine token
        // of the wrong kind.
        QCOMPARE(f.call(route, {}, QString(64, 'a')).status, 401);
        QCOMPARE(f.call(route, {}, {}).status, 401);
    }

    // A viewer's token is no key to the bandwidth server either.
    void viewer_tokens_upload_nothing() {
        const TestViewer viewer = fresh_viewer();
        httplib::Client files("127.0.0.1", server.port());
        const httplib::Headers bearer{{"Authorization", "Bearer " + viewer.token.toStdString()}};
        auto head = files.Head(QString("/upload/%1-x.uto6").arg(f.account).toStdString().c_str(), bearer);
        // The result is empty if the connection itself failed, so it has to be checked before
        // head->status is read.
        QVERIFY(head);
        QCOMPARE(head->status, 401);
    }

    // The viewer's pages show the courses a grant covers (a category's too,
    // with its later courses), and a course's tree only while a grant is live,
    // without the publisher's own members.
    void courses_a_viewer_sees() {
        const TestViewer viewer = fresh_viewer();
        const int grant = f.grant(viewer, f.category);
        const QString later = ViewerFixture::uuid();
        // This course is added after the grant was made, and to the sub-category, so it shows that
        // a category's grant is worked out at each request and not fixed when given.
        QCOMPARE(f.publisher("/api/course/add",
                             QJsonObject{{"courses", QJsonArray{node_record(later, f.subcategory, 8)}}})
                     .status,
                 200);
        QSet<QString> seen;
        for (const auto& course : f.call("/api/watch/courses", {}, viewer.token).data()["courses"].toArray())
            seen << course.toObject()["uuid"].toString();
        // A set, because the order of the courses does not matter. It must match exactly, so
        // another test that adds a course under this category would break it.
        QCOMPARE(seen, (QSet<QString>{f.course_a, f.course_b, later}));
        const ApiReply tree =
            f.call("/api/watch/course", QJsonObject{{"course_uuid", f.course_a}}, viewer.token);
        QCOMPARE(tree.status, 200);
        // Searching the raw body finds a hidden member's name at any depth of the tree. Finding
        // video_a first shows that the tree is not just empty.
        const QString text = QString::fromStdString(tree.body);
        QVERIFY(text.contains(f.video_a));
        for (const char* hidden : {"file_path", "uto_path", "md5", "remark1", "discrible", "account_id"})
            QVERIFY2(!text.contains(hidden), hidden);
        QCOMPARE(f.call("/api/watch/course", QJsonObject{{"course_uuid", f.course_d}}, viewer.token).status,
                 403);
        QCOMPARE(
            f.call("/api/watch/course", QJsonObject{{"course_uuid", f.other_course}}, viewer.token).status,
            403);
        // The same request gave 200 above; once the grant is revoked it gives 403, with the
        // viewer's token unchanged.
        QVERIFY(revoke_grant(f, viewer, grant));
        QCOMPARE(f.call("/api/watch/course", QJsonObject{{"course_uuid", f.course_a}}, viewer.token).status,
                 403);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestViewers)
#include "tst_viewers.moc"
