// How viewers come in and what the publisher does with them: access codes and
// their redemption, E点 spent per grant, viewers' passwords and sign-ins,
// grants, settings, the watch records and their CSV, and requests in bad forms.
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>
#include "devicekey.h"
#include "viewerfixture.h"

namespace {

// A refused request has no codes and gives an empty list, so callers check the status or the size
// before they take a code by index.
QStringList codes_of(const ApiReply& made) {
    QStringList codes;
    for (const auto& code : made.data()["codes"].toArray()) codes << code.toString();
    return codes;
}

// The default password is the one redeeming_codes later signs in with, so the two must change
// together.
QJsonObject new_viewer(const QString& code, const QString& name, const QString& password = "pass-word") {
    return {{"code", code}, {"name", name}, {"password", TestServer::password_digest(password)}};
}

// Asks the server rather than the database, so it gives what a publisher would be shown. A reply
// without the number reads as 0.
int points_left(ViewerFixture& f) {
    return f.publisher("/api/viewers/settings").data()["points_left"].toInt();
}

}  // namespace

class TestViewerCodes : public QObject {
    Q_OBJECT

    TestServer server;
    // Its database and its points are shared by the tests that have no server of their own, so
    // those compare counts before and after or look at their own viewers.
    ViewerFixture f;
    // Never reset, so a name is not given twice in one run, whichever tests and rows ask for one.
    int names = 0;

    QString name() { return QString("student%1").arg(++names); }

    // Returns the whole reply rather than the codes, as some callers need the batch_id too. It
    // speaks for the fixture's own publisher; codes of the other account are made by a direct
    // call.
    ApiReply make(const QString& node, int count, int days = 30, int device_limit = 2) {
        return f.publisher(
            "/api/viewers/codes/make",
            QJsonObject{
                {"node_uuid", node}, {"count", count}, {"days", days}, {"device_limit", device_limit}});
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(f.set_up(server, 100, error), qPrintable(error));
    }

    // Codes are 20 letters and digits without look-alikes in four groups, all
    // different, and the database keeps none of them, only digests.
    void codes_are_random_and_kept_as_digests() {
        // This test runs first, which is why the table can be expected to hold exactly these 200
        // rows further down.
        const ApiReply made = make(f.course_a, 200);
        QCOMPARE(made.status, 200);
        const QStringList codes = codes_of(made);
        QCOMPARE(codes.size(), 200);
        // The classes hold 8 digits and 8 + 4 + 11 letters, 31 in all: 0, 1, I, L and O are left
        // out. A code is 20 of these and 3 dashes, 23 characters long.
        static const QRegularExpression form("^[2-9A-HJKMNP-Z]{5}(-[2-9A-HJKMNP-Z]{5}){3}$");
        QSet<QChar> letters;
        for (const QString& code : codes) {
            QVERIFY2(form.match(code).hasMatch(), qPrintable(code));
            // The dash is collected as well, which is why one is taken off the count below. With
            // 4,000 draws each character is expected about 129 times, so a missing one is no
            // accident.
            for (QChar c : code) letters << c;
        }
        // A set drops duplicates, so equal sizes mean that no code came twice.
        QCOMPARE(QSet<QString>(codes.begin(), codes.end()).size(), codes.size());
        // 4,000 characters drawn: every one of the 31 letters and digits comes up.
        QCOMPARE(letters.size() - 1, 31);
        // Takes all columns, so a code kept anywhere in the table would be found, whatever the
        // column is called.
        const QList<QStringList> rows = server.query("SELECT * FROM access_codes");
        QCOMPARE(rows.size(), 200);
        for (const QStringList& row : rows)
            for (const QString& code : codes) {
                // Looked for both as handed out and without dashes, since the second form could be
                // stored as well.
                QVERIFY(!row.join(' ').contains(code));
                QVERIFY(!row.join(' ').contains(QString(code).remove('-')));
            }
    }

    // A code makes a new viewer with the name and password chosen, or adds its
    // grant to the signed-in viewer; it lasts its days from the redemption, it
    // is used once, and a code typed in any case and with any dashes counts.
    void redeeming_codes() {
        // Four codes of 7 days and 3 devices: one is redeemed, and the others show that they stay
        // unused.
        const ApiReply batch_made = make(f.course_a, 4, 7, 3);
        const QStringList codes = codes_of(batch_made);
        // Lower case and 20 characters without dashes, as a student might type it.
        const QString typed = codes[0].toLower().remove('-');
        const QString student = name();
        const ApiReply made = f.call("/api/watch/redeem", new_viewer(typed, student), {});
        QCOMPARE(made.status, 200);
        const qint64 expires = made.data()["grant"].toObject()["expires_at"].toVariant().toLongLong();
        // The days count from the redemption, so the end is near now + 604,800 seconds. The minute
        // of leeway covers the time the calls take.
        QVERIFY(qAbs(expires - (ViewerFixture::now() + 7 * 86400)) < 60);
        // Signs in anew with the chosen password, which shows that the redemption stored it and
        // did not merely hand out a token.
        TestViewer viewer = f.sign_in(student, "pass-word");
        QVERIFY(!viewer.token.isEmpty());
        QCOMPARE(made.data()["token"].toString().size(), 64);
        // The batch's device limit holds for what it covers: three devices here.
        DeviceKey a, b, c, d;
        // Pointers, so that the loop uses these very keys: a is known as a device of this viewer
        // when it is used again below. The fourth key goes past the limit of three.
        for (DeviceKey* device : {&a, &b, &c}) QCOMPARE(f.licence(viewer, f.video_a, *device).status, 200);
        QCOMPARE(f.licence(viewer, f.video_a, d).status, 403);
        // Signed in, a code adds to the viewer; no new viewer is made.
        const QStringList more = codes_of(make(f.course_d, 1));
        // Refused before the code and given after it, on a device already known, so the difference
        // is the new grant.
        QCOMPARE(f.licence(viewer, f.video_d, a).status, 403);
        // The signed-in form has no name or password: the token says whose viewer the grant is
        // for.
        QCOMPARE(f.call("/api/watch/redeem", QJsonObject{{"code", more[0]}}, viewer.token).status, 200);
        QCOMPARE(f.licence(viewer, f.video_d, a).status, 200);
        QCOMPARE(server.query(QString("SELECT COUNT(*) FROM viewers WHERE name = '%1'").arg(student)),
                 QList<QStringList>{{"1"}});
        // The publisher sees who used which code.
        const QJsonArray batch =
            f.publisher("/api/viewers/codes/list", QJsonObject{{"batch_id", batch_made.data()["batch_id"]}})
                .data()["codes"]
                .toArray();
        // The list keeps the order in which the codes were made, so entry 0 is the code redeemed
        // above and entry 1 is untouched.
        QCOMPARE(batch.size(), 4);
        QCOMPARE(batch[0].toObject()["state"].toString(), QString("redeemed"));
        QCOMPARE(batch[0].toObject()["viewer_name"].toString(), student);
        QCOMPARE(batch[1].toObject()["state"].toString(), QString("unused"));
    }

    void refused_codes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        // Part of the reply's Chinese text. Several rows share a status, so the message is what
        // shows that the refusal had the reason meant.
        QTest::addColumn<QString>("message");
        QTest::newRow("used") << "used" << 409 << "使用过";
        QTest::newRow("revoked") << "revoked" << 404 << "作废";
        QTest::newRow("whole batch revoked") << "batch revoked" << 404 << "作废";
        QTest::newRow("never made") << "unknown" << 404 << "不正确";
        // A code in bad form is answered 400, while one in good form that belongs to no batch is
        // answered 404.
        QTest::newRow("too short") << "short" << 400 << "格式";
        QTest::newRow("a look-alike letter") << "look-alike" << 400 << "格式";
        QTest::newRow("another publisher's, signed in") << "other account" << 403 << "另一位课程发布者";
        QTest::newRow("with a publisher's token") << "publisher" << 403 << "学员帐号";
        QTest::newRow("with a stale token") << "stale" << 401 << "登录已失效";
        QTest::newRow("name taken") << "name taken" << 409 << "用户名已被使用";
        // Told before the password is read: a refusal never costs the password's slow hash.
        QTest::newRow("name taken, no password") << "name taken, no password" << 409 << "用户名已被使用";
        QTest::newRow("no password") << "no password" << 400 << "密码";
        QTest::newRow("its course deleted") << "course deleted" << 404 << "已被删除";
    }

    // A refused redemption changes nothing: no viewer, no grant, no point
    // spent, and the code stays as it was.
    void refused_codes() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Two codes, so that revoking one and revoking the batch give different counts, 1 and 2.
        const ApiReply made = make(f.course_a, 2);
        const QStringList codes = codes_of(made);
        // Not constant, because the row about the deleted course makes a batch of its own, and the
        // last check has to look at that one.
        int batch = made.data()["batch_id"].toInt();
        // A redemption that would succeed. Each branch below spoils one thing in it or in the
        // token, so the refusal has one possible reason.
        QJsonObject body = new_viewer(codes[0], name());
        QString token;
        if (kind == "used") {
            // Redeemed by another new name, so the 409 that follows is for the code and not for
            // the name.
            QCOMPARE(f.call("/api/watch/redeem", new_viewer(codes[0], name()), {}).status, 200);
        } else if (kind == "revoked" || kind == "batch revoked") {
            // Revoking a single code goes by its id, which the list gives along with its state.
            const QJsonArray list = f.publisher("/api/viewers/codes/list", QJsonObject{{"batch_id", batch}})
                                        .data()["codes"]
                                        .toArray();
            const QJsonObject which = kind == "revoked" ? QJsonObject{{"code_id", list[0].toObject()["id"]}}
                                                        : QJsonObject{{"batch_id", batch}};
            QCOMPARE(f.publisher("/api/viewers/codes/revoke", which).data()["revoked"].toInt(),
                     kind == "revoked" ? 1 : 2);
        } else if (kind == "unknown") {
            // These characters all belong to the alphabet of codes, so the form passes and the
            // lookup has to fail.
            body["code"] = "22222-33333-44444-55555";
        } else if (kind == "short") {
            // The first 20 of 23 characters hold 17 letters and digits and 3 dashes, three short
            // of a code.
            body["code"] = codes[0].left(20);
        } else if (kind == "look-alike") {
            // The length stays right, but the letter O is not in the alphabet.
            body["code"] = "O" + codes[0].mid(1);
        } else if (kind == "other account") {
            // Called with the other publisher's token, since make() would act for this one.
            const ApiReply theirs = f.call(
                "/api/viewers/codes/make",
                QJsonObject{{"node_uuid", f.other_course}, {"count", 1}, {"days", 1}, {"device_limit", 1}},
                f.other_token);
            // A viewer of this publisher who is properly signed in, so the refusal is about whose
            // code it is.
            token = f.add_viewer(name()).token;
            body = QJsonObject{{"code", codes_of(theirs)[0]}};
        } else if (kind == "publisher") {
            token = f.token;
        } else if (kind == "stale") {
            // As long as a real token, 64 characters, but belonging to no session.
            token = QString(64, 'f');
        } else if (kind.startsWith("name taken")) {
            // The name is that of a viewer who exists. The second kind drops the password too, and
            // must still be told about the name first.
            body["name"] = f.add_viewer(name()).name;
            if (kind.endsWith("no password"))
                body.remove("password");
        } else if (kind == "no password") {
            body.remove("password");
        } else if (kind == "course deleted") {
            // A course of its own is deleted, as course_a is needed by the tests that follow.
            QString course, section, video;
            QVERIFY(f.add_course(f.token, "0", 8, course, section, video));
            const ApiReply gone = make(course, 1);
            batch = gone.data()["batch_id"].toInt();
            QCOMPARE(f.publisher("/api/course/delete_ex", QJsonObject{{"course_uuid", course}}).status, 200);
            body["code"] = codes_of(gone)[0];
        }
        // Counted after the branches, because some of them add viewers or spend points themselves.
        // From here on nothing may change.
        const int viewers = server.query("SELECT COUNT(*) FROM viewers").value(0).value(0).toInt();
        const int grants = server.query("SELECT COUNT(*) FROM grants").value(0).value(0).toInt();
        const int points = points_left(f);
        const ApiReply refused = f.call("/api/watch/redeem", body, token);
        QCOMPARE(refused.status, status);
        QVERIFY2(refused.text().contains(message), qPrintable(refused.text()));
        QCOMPARE(server.query("SELECT COUNT(*) FROM viewers").value(0).value(0).toInt(), viewers);
        QCOMPARE(server.query("SELECT COUNT(*) FROM grants").value(0).value(0).toInt(), grants);
        QCOMPARE(points_left(f), points);
        // Limited to the rows where the code shown was good until the refusal. The first code of
        // the batch by serial must still have 0 here; an empty result would not equal "0" either.
        if (kind.startsWith("name taken") || kind == "no password" || kind == "course deleted")
            QCOMPARE(
                server
                    .query(QString("SELECT redeemed_at FROM access_codes WHERE batch_id = %1 ORDER BY serial")
                               .arg(batch))
                    .value(0)
                    .value(0),
                QString("0"));
    }

    // Every grant that starts spends one E点, by hand or by a code; with none
    // left it is refused, the code stays unused, and the sign-in reply counts it.
    void points_are_spent_per_grant() {
        // A server of its own, since the test needs an account with exactly two points.
        TestServer own;
        ViewerFixture g;
        QString error;
        QVERIFY2(g.set_up(own, 2, error), qPrintable(error));
        const TestViewer viewer = g.add_viewer("only");
        // The first point is spent by hand and the second by codes[0], so codes[1] finds none
        // left.
        QVERIFY(g.grant(viewer, g.course_a) > 0);
        const QStringList codes = codes_of(g.publisher(
            "/api/viewers/codes/make",
            QJsonObject{{"node_uuid", g.course_a}, {"count", 2}, {"days", 3}, {"device_limit", 1}}));
        QCOMPARE(g.call("/api/watch/redeem", new_viewer(codes[0], "first"), {}).status, 200);
        const ApiReply spent = g.call("/api/watch/redeem", new_viewer(codes[1], "second"), {});
        QCOMPARE(spent.status, 402);
        QVERIFY2(spent.text().contains(QString::fromUtf8("E点不足")), qPrintable(spent.text()));
        // The helper gives 0 in place of a grant's id when the grant is refused.
        QCOMPARE(g.grant(viewer, g.course_d), 0);
        // Two codes were made and one redeemed; the refused one must count as unused and its
        // viewer must not exist.
        QCOMPARE(own.query("SELECT COUNT(*) FROM access_codes WHERE redeemed_at = 0"),
                 QList<QStringList>{{"1"}});
        QCOMPARE(own.query("SELECT COUNT(*) FROM viewers WHERE name = 'second'"), QList<QStringList>{{"0"}});
        QJsonObject points;
        // The sign-in reply lists several products, so the one of type 3000 is picked out. If it
        // were missing, the counts would read 0 and the checks would fail.
        for (const auto& product :
             own.sign_in_result("teacher", "teacher-pass")["accountProductState"].toArray())
            if (product.toObject()["product_type"].toInt() == 3000)
                points = product.toObject();
        QCOMPARE(points["total_count"].toInt(), 2);
        QCOMPARE(points["used_count"].toInt(), 2);
        QCOMPARE(g.publisher("/api/viewers/settings").data()["points_left"].toInt(), 0);
        // Changing a grant's date and revoking it spend nothing.
        own.execute(
            QString("UPDATE products SET total_count = 3 WHERE product_type = 3000 AND account_id = %1")
                .arg(g.account));
        // One point was added above, and this grant takes it, which brings the used count to 3.
        const int grant = g.grant(viewer, g.course_d);
        QVERIFY(grant > 0);
        QCOMPARE(
            g.publisher("/api/viewers/grant/update",
                        QJsonObject{{"grant_id", grant}, {"expires_at", ViewerFixture::now() + 99 * 86400}})
                .status,
            200);
        QCOMPARE(g.publisher("/api/viewers/grant/revoke", QJsonObject{{"grant_id", grant}}).status, 200);
        // A revoked grant is gone for later calls, so a second revocation finds nothing.
        QCOMPARE(g.publisher("/api/viewers/grant/revoke", QJsonObject{{"grant_id", grant}}).status, 404);
        // Still 3 after a change of date and a revocation: neither takes a point, and revoking
        // gives none back.
        QCOMPARE(
            own.query(QString("SELECT used_count FROM products WHERE product_type = 3000 AND account_id = %1")
                          .arg(g.account)),
            QList<QStringList>{{"3"}});
    }

    // A point is spent in the transaction that starts the grant: a grant that
    // fails after its point was taken (a fault, an instance gone) takes none,
    // by hand or by a code, and a code so refused stays unused.
    void a_grant_that_fails_spends_nothing() {
        // The trigger below refuses grants on this course alone, so it needs one that no other
        // test uses.
        QString course, section, video;
        QVERIFY(f.add_course(f.token, "0", 8, course, section, video));
        const bool postgresql = TestServer::on_postgresql();
        // SQLite keeps the condition and the error in the trigger itself. PostgreSQL needs a
        // function that raises the error and, in a second step, a trigger that calls it.
        QVERIFY2(f.execute(
                     postgresql
                         ? "CREATE FUNCTION refuse_grant() RETURNS trigger AS $$ BEGIN IF NEW.node_uuid = '" +
                               course +
                               "' THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; "
                               "END $$ LANGUAGE plpgsql"
                         : "CREATE TRIGGER refuse_grant BEFORE INSERT ON grants WHEN NEW.node_uuid = '" +
                               course + "' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"),
                 qPrintable(server.error()));
        if (postgresql)
            QVERIFY2(
                f.execute("CREATE TRIGGER refuse_grant BEFORE INSERT ON grants FOR EACH ROW EXECUTE FUNCTION "
                          "refuse_grant()"),
                qPrintable(server.error()));
        // Read before both attempts, as the count must be the same after them.
        const int points = points_left(f);
        const TestViewer viewer = f.add_viewer(name());
        // Called directly and not by f.grant, because the status is what matters: 500 for a fault
        // in the database, not a refusal for want of points.
        QCOMPARE(f.publisher("/api/viewers/grant", QJsonObject{{"viewer_id", viewer.id},
                                                               {"node_uuid", course},
                                                               {"expires_at", ViewerFixture::now() + 86400}})
                     .status,
                 500);
        // Kept in a variable so that the query below can ask whether this viewer was left behind.
        const QString student = name();
        QCOMPARE(f.call("/api/watch/redeem", new_viewer(codes_of(make(course, 1))[0], student), {}).status,
                 500);
        // Three counts in one row: grants on the course, viewers of the new name, and codes of the
        // course marked as redeemed. All must be 0.
        const QList<QStringList> after = server.query(
            QString("SELECT (SELECT COUNT(*) FROM grants WHERE node_uuid = '%1'), (SELECT COUNT(*) FROM "
                    "viewers WHERE name = '%2'), (SELECT COUNT(*) FROM access_codes c JOIN code_batches b "
                    "ON b.id = c.batch_id WHERE b.node_uuid = '%1' AND c.redeemed_at <> 0)")
                .arg(course, student));
        // Dropped before the counts are compared, so that a failed comparison does not leave the
        // trigger to the later tests. PostgreSQL wants the table named, and lets the function go
        // only after the trigger that uses it.
        QVERIFY(f.execute("DROP TRIGGER refuse_grant" + QString(postgresql ? " ON grants" : "")));
        if (postgresql)
            QVERIFY(f.execute("DROP FUNCTION refuse_grant()"));
        QCOMPARE(points_left(f), points);
        QCOMPARE(after, (QList<QStringList>{{"0", "0", "0"}}));
        // The same grant goes through once nothing stands in its way, for one point.
        QVERIFY(f.grant(viewer, course) > 0);
        // One point less, not three: the two failed attempts took nothing.
        QCOMPARE(points_left(f), points - 1);
    }

    // Viewers sign in with the publisher's name, their own and their
    // password, kept as a salted PBKDF2 hash; failures are counted as
    // publishers' are; a new password ends the viewer's sessions.
    void viewer_passwords_and_sessions() {
        TestServer own;
        ViewerFixture g;
        // A small allowance makes the third attempt the one held back. The server is the test's
        // own, so the held name does not trouble other tests.
        own.set_options({"--signin-attempts", "2"});
        QString error;
        QVERIFY2(g.set_up(own, 5, error), qPrintable(error));
        // Both viewers have the same password, so differing hashes can come only from differing
        // salts.
        const TestViewer alice = g.add_viewer("alice", "same");
        const TestViewer bob = g.add_viewer("bob", "same");
        QVERIFY(!alice.token.isEmpty() && !bob.token.isEmpty());
        // The rows come in no promised order, which does not matter as the checks treat both
        // alike.
        const QList<QStringList> rows = own.query("SELECT pwd_salt, pwd_hash, pwd_iterations FROM viewers");
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows[0][0] != rows[1][0] && rows[0][1] != rows[1][1]);
        QCOMPARE(rows[0][2], QString("120000"));
        // The digest is what clients send as the password, so finding it in the table would mean
        // that the table is enough to sign in.
        QVERIFY(!rows[0].join(' ').contains(TestServer::password_digest("same")));
        // Viewers' names are their publisher's: the same name under another publisher is another viewer.
        const ApiReply elsewhere = g.call(
            "/api/watch/login",
            QJsonObject{
                {"account", "other"}, {"name", "alice"}, {"password", TestServer::password_digest("same")}},
            {});
        QCOMPARE(elsewhere.status, 403);
        // Two failures use up the allowance of 2; the right password that follows is then held
        // with 429.
        QCOMPARE(g.sign_in("alice", "wrong").token, QString());
        QCOMPARE(g.sign_in("alice", "wrong").token, QString());
        const ApiReply held = g.call(
            "/api/watch/login",
            QJsonObject{
                {"account", "teacher"}, {"name", "alice"}, {"password", TestServer::password_digest("same")}},
            {});
        QCOMPARE(held.status, 429);
        // A new password ends the sessions of that viewer only.
        QCOMPARE(
            g.publisher("/api/viewers/password",
                        QJsonObject{{"viewer_id", bob.id}, {"password", TestServer::password_digest("new")}})
                .status,
            200);
        // Bob's old token is refused while Alice's still works. Her session also outlives the hold
        // on her name, which stops new sign-ins and not running sessions.
        QCOMPARE(g.call("/api/watch/courses", {}, bob.token).status, 401);
        QCOMPARE(g.call("/api/watch/courses", {}, alice.token).status, 200);
        QVERIFY(!g.sign_in("bob", "new").token.isEmpty());
        // Signing out ends the session; a disabled viewer may not sign in.
        QCOMPARE(g.call("/api/watch/logout", {}, alice.token).status, 200);
        // The same token answered 200 a moment ago, so the logout ended it.
        QCOMPARE(g.call("/api/watch/courses", {}, alice.token).status, 401);
        QCOMPARE(
            g.publisher("/api/viewers/update", QJsonObject{{"viewer_id", bob.id}, {"disabled", true}}).status,
            200);
        // Sent with Bob's current password, so the 403 is about the disabled viewer and not a
        // wrong password.
        const ApiReply disabled = g.call(
            "/api/watch/login",
            QJsonObject{
                {"account", "teacher"}, {"name", "bob"}, {"password", TestServer::password_digest("new")}},
            {});
        QCOMPARE(disabled.status, 403);
        QVERIFY2(disabled.text().contains(QString::fromUtf8("停用")), qPrintable(disabled.text()));
        // Another publisher's viewer is not this one's to change.
        QCOMPARE(g.call("/api/viewers/update", QJsonObject{{"viewer_id", bob.id}, {"disabled", false}},
                        g.other_token)
                     .status,
                 404);
    }

    // Wrong codes are counted per address as failed sign-ins are: past the
    // allowance even a right code waits.
    void wrong_codes_are_limited_per_address() {
        // A server of its own, because the tests all call from one address: once it is held, later
        // redemptions on a shared server would be refused as well.
        TestServer own;
        ViewerFixture g;
        own.set_options({"--signin-attempts", "3"});
        QString error;
        QVERIFY2(g.set_up(own, 5, error), qPrintable(error));
        const QStringList codes = codes_of(g.publisher(
            "/api/viewers/codes/make",
            QJsonObject{{"node_uuid", g.course_a}, {"count", 1}, {"days", 3}, {"device_limit", 1}}));
        // The last digit runs over 2, 3 and 4, all in the alphabet of codes, so each try is well
        // formed and counts as a wrong code.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(g.call("/api/watch/redeem",
                            new_viewer(QString("22222-33333-44444-5555%1").arg(i + 2), "x"), {})
                         .status,
                     404);
        // A good, unused code, so only the limit can refuse it. The query below shows that it was
        // not used up.
        const ApiReply held = g.call("/api/watch/redeem", new_viewer(codes[0], "right"), {});
        QCOMPARE(held.status, 429);
        QCOMPARE(own.query("SELECT COUNT(*) FROM access_codes WHERE redeemed_at = 0"),
                 QList<QStringList>{{"1"}});
    }

    // The publisher's list shows each viewer with grants, devices and last
    // activity; grants change their date, and settings are checked.
    void the_publishers_view() {
        // Adding the same name again must answer 409, as names are unique under one publisher.
        const TestViewer viewer = f.add_viewer(name());
        QCOMPARE(f.publisher("/api/viewers/add", QJsonObject{{"name", viewer.name},
                                                             {"password", TestServer::password_digest("x")}})
                     .status,
                 409);
        // Given on the category, not on a course, and still enough for a licence on a video of
        // course_a inside it.
        const int grant = f.grant(viewer, f.category);
        DeviceKey device;
        QCOMPARE(f.licence(viewer, f.video_a, device).status, 200);
        const QJsonObject listed = f.listed(viewer);
        // One grant and one device, because this viewer is new and has used a single key.
        QCOMPARE(listed["grants"].toArray().size(), 1);
        QCOMPARE(listed["grants"].toArray()[0].toObject()["node_uuid"].toString(), f.category);
        QCOMPARE(listed["devices"].toArray().size(), 1);
        QCOMPARE(listed["devices"].toArray()[0].toObject()["label"].toString(), QString("test"));
        QVERIFY(qAbs(listed["active_at"].toInt() - ViewerFixture::now()) < 60);
        // The watermark names a viewer by its number too, which finds it whatever its name.
        const QJsonArray by_number =
            f.publisher("/api/viewers/list", QJsonObject{{"search", QString("#%1").arg(viewer.id)}})
                .data()["viewers"]
                .toArray();
        // Exactly one hit: the number must match as a whole, and not as part of a longer one.
        QCOMPARE(by_number.size(), 1);
        QCOMPARE(by_number[0].toObject()["id"].toInt(), viewer.id);
        const qint64 later = ViewerFixture::now() + 400 * 86400;
        QCOMPARE(
            f.publisher("/api/viewers/grant/update", QJsonObject{{"grant_id", grant}, {"expires_at", later}})
                .status,
            200);
        // Lists the viewer anew, so the date compared is the one stored and not an echo of the
        // request.
        QCOMPARE(f.listed(viewer)["grants"].toArray()[0].toObject()["expires_at"].toVariant().toLongLong(),
                 later);
        // Another publisher's grant is not this one's.
        QCOMPARE(f.call("/api/viewers/grant/revoke", QJsonObject{{"grant_id", grant}}, f.other_token).status,
                 404);
        // The course is the other publisher's own but the viewer is not, and that is enough for a
        // 404.
        QCOMPARE(f.call("/api/viewers/grant",
                        QJsonObject{
                            {"viewer_id", viewer.id}, {"node_uuid", f.other_course}, {"expires_at", later}},
                        f.other_token)
                     .status,
                 404);
    }

    void bad_requests_data() {
        QTest::addColumn<QString>("path");
        // Holds just the fields that differ from a good request; bad_requests lays them over a
        // full body. A row thus fails for the one field it names.
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        const QJsonValue future = ViewerFixture::now() + 86400;
        QTest::newRow("grant a chapter")
            << "/api/viewers/grant" << QJsonObject{{"node_uuid", "chapter"}} << 404;
        QTest::newRow("grant in the past") << "/api/viewers/grant" << QJsonObject{{"expires_at", 1}} << 400;
        QTest::newRow("grant after 2200") << "/api/viewers/grant" << QJsonObject{{"expires_at", 9e12}} << 400;
        QTest::newRow("grant 99 devices") << "/api/viewers/grant" << QJsonObject{{"device_limit", 99}} << 400;
        // An id that belongs to nothing is answered 404, and so is a text where an id belongs, as
        // in the next row.
        QTest::newRow("grant no viewer") << "/api/viewers/grant" << QJsonObject{{"viewer_id", 999999}} << 404;
        QTest::newRow("grant a text id") << "/api/viewers/grant" << QJsonObject{{"viewer_id", "x"}} << 404;
        QTest::newRow("grant a text device limit")
            << "/api/viewers/grant" << QJsonObject{{"device_limit", "many"}} << 400;
        // A row on either side of the range: a count of 0 and one of 1001 are both refused.
        QTest::newRow("codes: none") << "/api/viewers/codes/make" << QJsonObject{{"count", 0}} << 400;
        QTest::newRow("codes: 1001") << "/api/viewers/codes/make" << QJsonObject{{"count", 1001}} << 400;
        QTest::newRow("codes: 0 days") << "/api/viewers/codes/make" << QJsonObject{{"days", 0}} << 400;
        QTest::newRow("codes: 0 devices")
            << "/api/viewers/codes/make" << QJsonObject{{"device_limit", 0}} << 400;
        QTest::newRow("codes: a long note")
            << "/api/viewers/codes/make" << QJsonObject{{"note", QString(201, 'n')}} << 400;
        QTest::newRow("codes: no course")
            << "/api/viewers/codes/make" << QJsonObject{{"node_uuid", "nothing"}} << 404;
        QTest::newRow("codes: a list for a note")
            << "/api/viewers/codes/make" << QJsonObject{{"note", QJsonArray{"n"}}} << 400;
        // A request names a batch or a code, and one that names both is refused rather than
        // guessed at.
        QTest::newRow("revoke: both")
            << "/api/viewers/codes/revoke" << QJsonObject{{"batch_id", 1}, {"code_id", 1}} << 400;
        QTest::newRow("revoke: no such batch")
            << "/api/viewers/codes/revoke" << QJsonObject{{"batch_id", 999999}} << 404;
        QTest::newRow("revoke: no such code")
            << "/api/viewers/codes/revoke" << QJsonObject{{"code_id", 999999}} << 404;
        QTest::newRow("export: no batch")
            << "/api/viewers/codes/export" << QJsonObject{{"batch_id", 999999}} << 404;
        QTest::newRow("viewer: short name") << "/api/viewers/add" << QJsonObject{{"name", "a"}} << 400;
        QTest::newRow("viewer: a newline") << "/api/viewers/add" << QJsonObject{{"name", "a\nb"}} << 400;
        // The limit is in bytes; with plain letters 65 characters are 65 bytes, while Chinese
        // names reach it with far fewer.
        QTest::newRow("viewer: 65 bytes")
            << "/api/viewers/add" << QJsonObject{{"name", QString(65, 'n')}} << 400;
        QTest::newRow("viewer: blank around") << "/api/viewers/add" << QJsonObject{{"name", " ab"}} << 400;
        // Control characters of Latin-1 (U+0085 is "next line").
        QTest::newRow("viewer: a C1 control")
            << "/api/viewers/add" << QJsonObject{{"name", "a" + QString(QChar(0x85)) + "b"}} << 400;
        QTest::newRow("update: a C1 control in the display name")
            << "/api/viewers/update" << QJsonObject{{"display_name", "a" + QString(QChar(0x9f)) + "b"}}
            << 400;
        // Passwords arrive as digests, so a plain text is recognised by its form and refused.
        QTest::newRow("viewer: no digest")
            << "/api/viewers/add" << QJsonObject{{"name", "abc"}, {"password", "plain text"}} << 400;
        QTest::newRow("viewer: a list for a display name")
            << "/api/viewers/add" << QJsonObject{{"display_name", QJsonArray{"x"}}} << 400;
        QTest::newRow("update: a text for disabled")
            << "/api/viewers/update" << QJsonObject{{"disabled", "yes"}} << 400;
        QTest::newRow("list: 201 a page") << "/api/viewers/list" << QJsonObject{{"limit", 201}} << 400;
        QTest::newRow("list: a list to search")
            << "/api/viewers/list" << QJsonObject{{"search", QJsonArray{"a"}}} << 400;
        QTest::newRow("records: negative") << "/api/viewers/records" << QJsonObject{{"from", -1}} << 400;
        QTest::newRow("records: 501 rows") << "/api/viewers/records" << QJsonObject{{"limit", 501}} << 400;
        // Numbers in JSON may have fractions; 1.5 must not be cut down to viewer 1.
        QTest::newRow("records: a fraction")
            << "/api/viewers/records" << QJsonObject{{"viewer_id", 1.5}} << 400;
        QTest::newRow("records: a list for a course")
            << "/api/viewers/records" << QJsonObject{{"course_uuid", QJsonArray{"c"}}} << 400;
        QTest::newRow("records export: a list for a course")
            << "/api/viewers/records/export" << QJsonObject{{"course_uuid", QJsonArray{"c"}}} << 400;
        QTest::newRow("settings: 0 devices")
            << "/api/viewers/settings/set" << QJsonObject{{"device_limit", 0}} << 400;
        QTest::newRow("settings: 21 streams")
            << "/api/viewers/settings/set" << QJsonObject{{"streams", 21}} << 400;
        QTest::newRow("settings: 5 s licence")
            << "/api/viewers/settings/set" << QJsonObject{{"licence_seconds", 5}} << 400;
        // 86,401 is 24 × 3,600 + 1, a second more than a day.
        QTest::newRow("settings: a day and one")
            << "/api/viewers/settings/set" << QJsonObject{{"licence_seconds", 86401}} << 400;
        QTest::newRow("settings: opacity 101")
            << "/api/viewers/settings/set" << QJsonObject{{"watermark_opacity", 101}} << 400;
        QTest::newRow("settings: a text number")
            << "/api/viewers/settings/set" << QJsonObject{{"streams", "two"}} << 400;
        QTest::newRow("settings: watermark lines")
            << "/api/viewers/settings/set" << QJsonObject{{"watermark_text", "a\nb"}} << 400;
        // The empty body is a case of its own: it is sent as it stands, without the good fields.
        QTest::newRow("watch login: nothing") << "/api/watch/login" << QJsonObject{} << 400;
        QTest::newRow("licence: no video") << "/api/watch/licence" << QJsonObject{{"video_uuid", ""}} << 400;
        QTest::newRow("renewal: no licence")
            << "/api/watch/licence/renew" << QJsonObject{{"licence_id", 0}} << 400;
        QTest::newRow("renewal: a day of seconds and one")
            << "/api/watch/licence/renew" << QJsonObject{{"seconds", 86401}} << 400;
        QTest::newRow("course: none") << "/api/watch/course" << QJsonObject{{"course_uuid", ""}} << 403;
        (void)future;
    }

    // Malformed and out-of-range requests are answered 400 or 404 with a
    // message, never a fault, and change nothing.
    void bad_requests() {
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        // Static, so the first row makes the viewer and the device and the later rows reuse them
        // instead of adding one for each row.
        static const TestViewer viewer = f.add_viewer(name());
        static DeviceKey device;
        // Carries the fields for all the paths of the table at once; a handler takes those it
        // knows. Adding a path with another required field means adding a good value here.
        QJsonObject full{{"viewer_id", viewer.id},
                         {"node_uuid", f.course_a},
                         {"expires_at", ViewerFixture::now() + 86400},
                         {"count", 1},
                         {"days", 1},
                         {"device_limit", 1},
                         {"name", "abc"},
                         {"password", TestServer::password_digest("x")},
                         {"video_uuid", f.video_a},
                         {"device_key", device.public_base64()},
                         {"licence_id", 1}};
        // A row's value replaces the good one of the same name, so {"count": 0} leaves the other
        // fields valid.
        for (auto it = body.begin(); it != body.end(); ++it) full[it.key()] = it.value();
        if (body.isEmpty())
            full = QJsonObject{};
        // Viewers' operations get the viewer's token and the others the publisher's. With the
        // wrong kind the request would be refused for the token before its fields were looked at.
        const QString token = path.startsWith("/api/watch/") ? viewer.token : f.token;
        // One row of five counts: viewers, disabled viewers, grants, batches and revoked codes. A
        // change made in spite of the refusal would show in one of them.
        const QString state =
            "SELECT (SELECT COUNT(*) FROM viewers), (SELECT COUNT(*) FROM viewers WHERE disabled <> 0), "
            "(SELECT COUNT(*) FROM grants), (SELECT COUNT(*) FROM code_batches), "
            "(SELECT COUNT(*) FROM access_codes WHERE revoked_at <> 0)";
        // Taken after the static viewer exists, as its making in the first row would otherwise
        // look like a change.
        const QList<QStringList> before = server.query(state);
        const ApiReply reply = f.call(path.toStdString(), full, token);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.text().isEmpty());
        QVERIFY(reply.strict_json);
        QCOMPARE(server.query(state), before);
    }

    // Records are listed by viewer, by course and by time, newest first and
    // page by page, and exported as CSV a spreadsheet reads as text.
    void watch_records() {
        // The first name starts with an equals sign, which a spreadsheet would run as a formula;
        // it also has quotes that CSV must escape.
        const TestViewer one = f.add_viewer("=HYPERLINK(\"x\")"), two = f.add_viewer(name());
        // The category covers courses a and b but not d, so the third request below is refused,
        // and refusals are recorded too.
        f.grant(one, f.category);
        f.grant(two, f.course_d);
        DeviceKey device, other;
        QCOMPARE(f.licence(one, f.video_a, device).status, 200);
        QCOMPARE(f.licence(one, f.video_b, device).status, 200);
        QCOMPARE(f.licence(one, f.video_d, device).status, 403);
        QCOMPARE(f.licence(two, f.video_d, other).status, 200);
        // Puts each record in a short form such as "f/1a2b/given". The other tests leave records
        // on the same server, so those of other viewers are passed over.
        const auto list = [&](const QJsonObject& filter) {
            QStringList rows;
            for (const auto& r : f.publisher("/api/viewers/records", filter).data()["records"].toArray()) {
                const QJsonObject record = r.toObject();
                if (record["viewer_id"].toInt() == one.id || record["viewer_id"].toInt() == two.id)
                    rows << record["video_name"].toString() + "/" + record["course_uuid"].toString().left(4) +
                                "/" +
                                (record["refused"].toString().isEmpty() ? "given"
                                                                        : record["refused"].toString());
            }
            return rows;
        };
        const QString a = f.course_a.left(4), b = f.course_b.left(4), d = f.course_d.left(4);
        // The requests were a, b, d, and the list is newest first, so it reads d, b, a.
        QCOMPARE(list({{"viewer_id", one.id}}),
                 (QStringList{"f/" + d + "/not_granted", "f/" + b + "/given", "f/" + a + "/given"}));
        // The second viewer asked last, so that record comes before the first viewer's refusal.
        QCOMPARE(list({{"course_uuid", f.course_d}}),
                 (QStringList{"f/" + d + "/given", "f/" + d + "/not_granted"}));
        QCOMPARE(list({{"viewer_id", one.id}, {"limit", 1}}), (QStringList{"f/" + d + "/not_granted"}));
        const int newest = f.publisher("/api/viewers/records", QJsonObject{{"viewer_id", one.id}})
                               .data()["records"]
                               .toArray()[0]
                               .toObject()["id"]
                               .toInt();
        // The bound itself is left out: of three records, two are older than the newest.
        QCOMPARE(list({{"viewer_id", one.id}, {"before_id", newest}}).size(), 2);
        // The records were made within moments of each other, so one is moved back a day to have
        // something to tell apart by time.
        QVERIFY(f.execute(
            QString("UPDATE licences SET asked_at = asked_at - 86400 WHERE viewer_id = %1 AND video_uuid "
                    "= '%2'")
                .arg(one.id)
                .arg(f.video_a)));
        // An hour ago lies between the moved record, a day old, and the two others, seconds old.
        // So "to" finds one and "from" finds two.
        const qint64 today = ViewerFixture::now() - 3600;
        QCOMPARE(list({{"viewer_id", one.id}, {"to", today}}), QStringList{"f/" + a + "/given"});
        QCOMPARE(list({{"viewer_id", one.id}, {"from", today}}).size(), 2);
        const QString csv = f.publisher("/api/viewers/records/export", QJsonObject{{"viewer_id", one.id}})
                                .data()["csv"]
                                .toString();
        const QStringList lines = csv.split("\r\n", Qt::SkipEmptyParts);
        // A header and three records. The last line ends in CRLF too, and the empty piece after it
        // is skipped.
        QCOMPARE(lines.size(), 4);
        // The byte order mark tells a spreadsheet that the text is UTF-8; without it Chinese text
        // may be shown wrongly.
        QVERIFY(lines[0].startsWith(QChar(0xFEFF)));
        // The single quote in front makes the cell text, not a formula. Each inner quote is
        // doubled as CSV asks, so "x" becomes ""x"".
        QVERIFY2(lines[1].contains("\"'=HYPERLINK(\"\"x\"\")\""), qPrintable(lines[1]));
        QVERIFY(lines[1].contains(QString::fromUtf8("\"拒绝\",\"not_granted\"")));
    }

    // An export holds at most 50,000 records: one that has more says so and
    // where to go on, and its parts joined are every record once, under one header.
    void long_exports_come_in_parts() {
        const TestViewer viewer = f.add_viewer(name());
        // Two more than one export holds, so the second part is short but not empty.
        const int records = 50002;
        // Written straight into the table in one statement, as 50,002 requests would take too
        // long. The times run from now - 100,003 to now - 50,002, one second apart, so no two
        // exported lines are alike.
        QVERIFY2(f.execute(
                     QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                             "INSERT INTO licences(account_id, viewer_id, video_uuid, course_uuid, asked_at, "
                             "refused) SELECT %2, %3, '%4', '%5', %6 + i, 'not_granted' FROM n")
                         .arg(records)
                         .arg(f.account)
                         .arg(viewer.id)
                         .arg(f.video_a, f.course_a)
                         .arg(ViewerFixture::now() - 2 * records)),
                 qPrintable(server.error()));
        QStringList lines;
        QJsonObject filter{{"viewer_id", viewer.id}};
        int parts = 0;
        for (;; ++parts) {
            // Stops a server that keeps saying there is more, which would otherwise loop without
            // end.
            QVERIFY(parts < 3);
            const ApiReply part = f.publisher("/api/viewers/records/export", filter);
            QCOMPARE(part.status, 200);
            const QStringList rows = part.data()["csv"].toString().split("\r\n", Qt::SkipEmptyParts);
            // The header stands in the first part alone: 50,000 records and 1 line there, then
            // just the 2 records left.
            QCOMPARE(rows.size(), parts == 0 ? 50001 : records - 50000);
            // Counts records and not lines, so the header is not in it.
            QCOMPARE(part.data()["rows"].toInt(), parts == 0 ? 50000 : records - 50000);
            lines += rows;
            if (!part.data()["more"].toBool())
                break;
            // The rest of the filter stays the same; the next part goes on with the records before
            // this id.
            filter["before_id"] = part.data()["before_id"];
        }
        // The loop is left before the count goes up, so two parts end with 1.
        QCOMPARE(parts, 1);
        QVERIFY(lines[0].startsWith(QChar(0xFEFF)));
        // 50,002 records and one header, all different. Since the parts hold 50,001 + 2 lines, a
        // record exported twice would make the set smaller.
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), records + 1);
    }

    // A database made before viewers gets their tables on start, with what it held.
    void tables_are_added_to_an_existing_database() {
        TestServer own;
        ViewerFixture g;
        QString error;
        QVERIFY2(g.set_up(own, 5, error), qPrintable(error));
        // Stopped before its tables are taken away, so that no running server works on a database
        // that changes under it.
        own.stop();
        // The viewers' step is the latest: undone, the database stands as one made before it.
        const int version = own.query("SELECT MAX(version) FROM schema_version").value(0).value(0).toInt();
        for (const char* table : {"viewers", "viewer_sessions", "grants", "code_batches", "access_codes",
                                  "devices", "licences", "viewer_settings"})
            QVERIFY2(own.execute(QString("DROP TABLE %1").arg(table)), qPrintable(own.error()));
        // Without its row the step counts as not yet done, and the next start runs it again. With
        // the row left in, the tables would stay missing.
        QVERIFY(own.execute(QString("DELETE FROM schema_version WHERE version = %1").arg(version)));
        QVERIFY2(own.start(), qPrintable(own.error()));
        // Back at the same number, so the start ran the step and recorded it.
        QCOMPARE(own.query("SELECT MAX(version) FROM schema_version").value(0).value(0).toInt(), version);
        // The client is made again for the port of the new start, and the publisher signs in again
        // for a fresh token.
        g.api = std::make_unique<ApiClient>(own.port());
        g.token = own.sign_in("teacher", "teacher-pass");
        const TestViewer viewer = g.add_viewer("after");
        // The course dates from before the restart, so the grant and the licence show that the old
        // content and the new tables work together.
        QVERIFY(g.grant(viewer, g.course_a) > 0);
        DeviceKey device;
        QCOMPARE(g.licence(viewer, g.video_a, device).status, 200);
    }
};

// Runs with a core application, so no display is needed. The moc file is included after it because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestViewerCodes)
#include "tst_viewercodes.moc"
