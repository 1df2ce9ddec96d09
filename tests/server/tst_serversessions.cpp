// Sessions of the course server: random tokens and keys, stored password
// hashes, expiry, sign-out, and sign-in attempts that are counted.
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>
#include "apiclient.h"
#include "testserver.h"

namespace {

// The password goes out as its digest, never in clear. The whole reply comes back, so a caller can
// check the status of a refusal or pass it to token_of.
ApiReply sign_in(ApiClient& api, const QString& name, const QString& password) {
    return api.post("/api/login",
                    QJsonObject{{"account", name}, {"password", TestServer::password_digest(password)}});
}

// A reply without a token gives an empty string, because Qt reads missing JSON members as empty
// values. The pattern in check_random or the next request then fails.
QString token_of(const ApiReply& reply) {
    return reply.data()["result"].toObject()["token"].toString();
}

// Random hex of 64 characters: each half differs between calls and is not one repeated character.
void check_random(const QStringList& values) {
    static const QRegularExpression hex("^[0-9a-f]{64}$");
    QSet<QString> firsts, seconds;
    for (const QString& value : values) {
        QVERIFY2(hex.match(value).hasMatch(), qPrintable(value));
        // The match above guarantees 64 characters, so half[0] exists. A half of 32 zeros counts
        // 32 of 32 and fails.
        for (const QString& half : {value.left(32), value.mid(32)})
            QVERIFY2(half.count(half[0]) < half.size(), qPrintable(value));
        firsts << value.left(32);
        seconds << value.mid(32);
    }
    // A set drops duplicates: four values of which two share a first half leave three entries, not
    // four. Comparing halves separately also catches values that differ as a whole but keep one
    // half fixed.
    QCOMPARE(firsts.size(), values.size());
    QCOMPARE(seconds.size(), values.size());
}

}  // namespace

// Qt Test runs initTestCase first and then the slots in the order they are declared. Tests of
// tokens, keys, stored hashes, expiry and sign-out share one server. Tests that use up an
// allowance start their own, since every client here connects from the same machine and failures
// are also counted by address.
class TestServerSessions : public QObject {
    Q_OBJECT

    TestServer server;
    // Created only after the server has started, because it needs the port. Being declared after
    // the server, it is destroyed before it.
    std::unique_ptr<ApiClient> api;

    // A server of its own, so that sign-in failures counted by one test stay out of the others.
    struct Own {
        TestServer server;
        std::unique_ptr<ApiClient> api;
    };
    // Each account gets its name plus "-pass" as password, so "alice" signs in with "alice-pass".
    // Accounts and options are in place before the start. Any failure returns null, so callers
    // must check the result before using it.
    std::unique_ptr<Own> own_server(const QStringList& names, const QStringList& options = {}) {
        auto own = std::make_unique<Own>();
        for (const QString& name : names)
            if (!own->server.add_account(name, name + "-pass"))
                return nullptr;
        own->server.set_options(options);
        if (!own->server.start())
            return nullptr;
        own->api = std::make_unique<ApiClient>(own->server.port());
        return own;
    }
    // The first row of sign_up creates it and later rows reuse it, so accounts made by one row
    // still exist in the next. Rows that expect 200 therefore need names of their own.
    std::unique_ptr<Own> open;  // with sign-up open, for its table

private slots:
    void initTestCase() {
        // Alice and bob share a password on purpose: same_password_is_stored_differently compares
        // their rows. Carol is kept apart for the tests that end sessions, so alice's are not
        // touched.
        QVERIFY(server.add_account("alice", "same password"));
        QVERIFY(server.add_account("bob", "same password"));
        QVERIFY(server.add_account("carol", "c-pass"));
        QVERIFY2(server.start(), qPrintable(server.error()));
        api = std::make_unique<ApiClient>(server.port());
    }

    void tokens_and_content_keys_are_random() {
        QStringList tokens, keys;
        QString token;
        // Four sign-ins to one account must give four different tokens. The inner assignment keeps
        // the last one for the key requests below.
        for (int i = 0; i < 4; ++i) tokens << (token = token_of(sign_in(*api, "alice", "same password")));
        check_random(tokens);
        const QString video = QUuid::createUuid().toString(QUuid::WithoutBraces);
        for (int i = 0; i < 4; ++i) {
            // Only the first round uses the remembered video. The other three get new ids, so that
            // four different keys can be expected.
            const QString uuid = i == 0 ? video : QUuid::createUuid().toString(QUuid::WithoutBraces);
            keys << api->post("/api/crypt_key", QJsonObject{{"video_uuid", uuid}}, token)
                        .data()["crypt_key"]
                        .toString();
        }
        check_random(keys);
        // Asking again for the first video must return its first key: keys are random per video
        // but stay fixed once given.
        QCOMPARE(api->post("/api/crypt_key", QJsonObject{{"video_uuid", video}}, token)
                     .data()["crypt_key"]
                     .toString(),
                 keys[0]);
    }

    // Callers that ask for a new video's key at the same moment (through any
    // instance) all get the one key that was stored.
    void first_key_asked_at_once_is_one_key() {
        const QString token = token_of(sign_in(*api, "alice", "same password"));
        // Each round needs a new video id, since only the first requests for a video can compete
        // to create its key.
        for (int round = 0; round < 4; ++round) {
            const QString video = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const int callers = 8;
            // Sized before the threads start, so each thread writes only its own element and no
            // lock is needed. The values are read after the joins.
            std::vector<QString> keys(callers);
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int c = 0; c < callers; ++c)
                threads.emplace_back([&, c] {
                    ApiClient own(server.port());
                    // Each thread builds its client first, then reports ready and waits for the
                    // other seven. Without this gate the first request could be finished before
                    // the last thread starts, and nothing would compete.
                    ++ready;
                    while (ready.load() < callers) std::this_thread::yield();
                    keys[c] = own.post("/api/crypt_key", QJsonObject{{"video_uuid", video}}, token)
                                  .data()["crypt_key"]
                                  .toString();
                });
            for (auto& t : threads) t.join();
            const QList<QStringList> stored = server.query(
                QString("SELECT crypt_key FROM content_keys WHERE video_uuid = '%1'").arg(video));
            QCOMPARE(stored.size(), 1);
            // Every caller got the one key, which the database keeps sealed.
            QCOMPARE(keys[0].size(), 64);
            // The length check before this matters: eight failed requests would give eight equal
            // empty strings.
            for (const QString& key : keys) QCOMPARE(key, keys[0]);
            QVERIFY(!stored[0][0].contains(keys[0]));
        }
    }

    void same_password_is_stored_differently() {
        const QList<QStringList> rows =
            server.query("SELECT pwd_salt, pwd_hash FROM accounts WHERE name IN ('alice', 'bob')");
        // Checked first, because the lines below index both rows.
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows[0][0] != rows[1][0]);
        QVERIFY(rows[0][1] != rows[1][1]);
        for (const QStringList& row : rows) {
            QCOMPARE(row[0].size(), 32);
            QCOMPARE(row[1].size(), 64);
            // The digest is what a client sends to sign in, so neither column may hold it as
            // received.
            QVERIFY(!row.join(' ').contains(TestServer::password_digest("same password")));
        }
    }

    void expired_session_is_refused() {
        const QString token = token_of(sign_in(*api, "carol", "c-pass"));
        // Shows that the token works before the change, so the later 401 can only come from the
        // expiry.
        QCOMPARE(api->post("/api/course/tree", "{}", token).status, 200);
        // Moves the expiry of all carol's sessions to one before the server's present time. The
        // rows stay in the table, so the refusal rests on the time and not on a missing session.
        QVERIFY(server.execute("UPDATE sessions SET expires_at = " + TestServer::now_sql() +
                               " - 1 WHERE account_id = (SELECT id FROM accounts WHERE name = 'carol')"));
        QCOMPARE(api->post("/api/course/tree", "{}", token).status, 401);
        // The upload path must refuse the token as well. No such file is uploaded here, yet 401 is
        // expected: the session is judged before the file.
        httplib::Client files("127.0.0.1", server.port());
        auto head = files.Head("/upload/3-x.uto6", {{"Authorization", "Bearer " + token.toStdString()}});
        // The result is empty when the request itself failed, so it is checked before the status
        // is read.
        QVERIFY(head);
        QCOMPARE(head->status, 401);
        // Expiry ends the session, not the account: a new sign-in gives a working token.
        QCOMPARE(api->post("/api/course/tree", "{}", token_of(sign_in(*api, "carol", "c-pass"))).status, 200);
    }

    void sign_out_ends_one_session() {
        const QString first = token_of(sign_in(*api, "carol", "c-pass"));
        // A second session of the same account, which must outlive the sign-out of the first.
        const QString second = token_of(sign_in(*api, "carol", "c-pass"));
        QCOMPARE(api->post("/api/logout", "{}", first).status, 200);
        QCOMPARE(api->post("/api/course/tree", "{}", first).status, 401);
        httplib::Client files("127.0.0.1", server.port());
        QCOMPARE(files.Head("/upload/3-x.uto6", {{"Authorization", "Bearer " + first.toStdString()}})->status,
                 401);
        QCOMPARE(api->post("/api/course/tree", "{}", second).status, 200);
        // Signing out needs a live session: a token already ended is refused just like a request
        // with no token.
        QCOMPARE(api->post("/api/logout", "{}", first).status, 401);
        QCOMPARE(api->post("/api/logout", "{}").status, 401);
    }

    // Five failures use up a name, and the sixth attempt is refused with 429 even with the right
    // password. Alice and the unknown name must give the same sequence, so replies do not tell
    // which names exist. The two add ten failures to the address, below the twenty that would
    // block bob too.
    void failed_sign_ins_are_limited_per_name() {
        auto own = own_server({"alice", "bob"});
        QVERIFY(own);
        // An unknown name goes through exactly what a known one does.
        for (const QString& name : {QString("alice"), QString("ghost")}) {
            QList<int> statuses;
            for (int i = 0; i < 5; ++i) statuses << sign_in(*own->api, name, "wrong").status;
            // Comparing the whole list proves that the fifth failure is still answered 403 and the
            // limit does not strike early.
            QCOMPARE(statuses, (QList<int>{403, 403, 403, 403, 403}));
            const ApiReply refused = sign_in(*own->api, name, name + "-pass");
            QCOMPARE(refused.status, 429);
            QVERIFY2(refused.text().contains(QString::fromUtf8("分钟后再试")), qPrintable(refused.text()));
        }
        // Another name from the same address is not held back.
        QCOMPARE(sign_in(*own->api, "bob", "bob-pass").status, 200);
    }

    void a_success_starts_the_name_afresh() {
        auto own = own_server({"alice"});
        QVERIFY(own);
        // If a success did not clear the count, the first failure of round two would be the fifth,
        // and the next attempt would get 429 instead of 403.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 4; ++i) QCOMPARE(sign_in(*own->api, "alice", "wrong").status, 403);
            QCOMPARE(sign_in(*own->api, "alice", "alice-pass").status, 200);
        }
    }

    void failed_sign_ins_are_limited_per_address() {
        auto own = own_server({"alice"});
        QVERIFY(own);
        // Four names, five failures each: no name is spent, the address is.
        for (int name = 0; name < 4; ++name)
            for (int i = 0; i < 5; ++i)
                QCOMPARE(sign_in(*own->api, QString("guess%1").arg(name), "wrong").status, 403);
        // Alice has no failure of her own and gives the right password, so this 429 comes from the
        // twenty failures of the address.
        QCOMPARE(sign_in(*own->api, "alice", "alice-pass").status, 429);
    }

    // Guesses spread over names with the guesser's own account signed in between:
    // its good sign-ins give the address none of its failures back.
    void a_success_keeps_the_address_failures() {
        auto own = own_server({"alice"});
        QVERIFY(own);
        for (int name = 0; name < 4; ++name) {
            for (int i = 0; i < 5; ++i)
                QCOMPARE(sign_in(*own->api, QString("guess%1").arg(name), "wrong").status, 403);
            // Alice signs in after 5, 10 and 15 failures, and is refused after 20. If her
            // successes cleared the address, the last attempt would give 200.
            QCOMPARE(sign_in(*own->api, "alice", "alice-pass").status, name < 3 ? 200 : 429);
        }
    }

    void parallel_attempts_share_the_allowance() {
        auto own = own_server({"alice"});
        QVERIFY(own);
        // One element per thread, as checks run only after the joins.
        std::vector<int> statuses(12, 0);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < statuses.size(); ++i)
            threads.emplace_back([&, i] {
                ApiClient api(own->server.port());
                statuses[i] = sign_in(api, "alice", "wrong").status;
            });
        for (auto& t : threads) t.join();
        // Which attempts win is unknown, so only totals are compared: 12 attempts make 5 failures
        // and 7 refusals. A server that checked the count and raised it in separate steps could
        // let more than five through.
        QCOMPARE(int(std::count(statuses.begin(), statuses.end(), 403)), 5);
        QCOMPARE(int(std::count(statuses.begin(), statuses.end(), 429)), 7);
    }

    // Sign-up where the operator closed it: the terms say so, and an account
    // asked for is refused.
    void sign_up_closed() {
        const ApiReply terms = api->post("/api/sign_up/terms", "{}");
        QCOMPARE(terms.status, 200);
        // The default is true, so a reply that lacks the field fails here instead of passing as
        // closed.
        QCOMPARE(terms.data()["open"].toBool(true), false);
        const ApiReply refused = api->post(
            "/api/sign_up",
            QJsonObject{{"account", "visitor"}, {"password", TestServer::password_digest("v-pass-1234")}});
        QCOMPARE(refused.status, 403);
        // The refusal must also leave no account behind, so signing in with that name has to fail.
        QVERIFY(server.sign_in("visitor", "v-pass-1234").isEmpty());
    }

    // Bodies are raw JSON text, so that rows can also hold missing or wrongly typed members. Each
    // row pairs a body with the status it must get.
    void sign_up_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        const QString digest = TestServer::password_digest("v-pass-1234");
        QTest::newRow("a new name") << QString("{\"account\":\"新学员_01\",\"password\":\"%1\"}").arg(digest) << 200;
        QTest::newRow("the name taken") << QString("{\"account\":\"alice\",\"password\":\"%1\"}").arg(digest)
                                        << 409;
        QTest::newRow("one character") << QString("{\"account\":\"x\",\"password\":\"%1\"}").arg(digest) << 400;
        QTest::newRow("33 characters") << QString("{\"account\":\"%1\",\"password\":\"%2\"}")
                                              .arg(QString(33, 'a'), digest)
                                       << 400;
        // The character takes three bytes in UTF-8: 21 × 3 + 1 = 64 bytes in only 22 characters.
        // The next row adds one byte and is refused, so length is limited in bytes as well as in
        // characters.
        QTest::newRow("64 bytes") << QString("{\"account\":\"%1a\",\"password\":\"%2\"}")
                                         .arg(QString(21, QChar(0x5B66)), digest)
                                  << 200;
        QTest::newRow("65 bytes") << QString("{\"account\":\"%1ab\",\"password\":\"%2\"}")
                                         .arg(QString(21, QChar(0x5B66)), digest)
                                  << 400;
        QTest::newRow("a blank") << QString("{\"account\":\"a b\",\"password\":\"%1\"}").arg(digest) << 400;
        QTest::newRow("markup") << QString("{\"account\":\"<b>x</b>\",\"password\":\"%1\"}").arg(digest) << 400;
        // The doubled backslash leaves a JSON escape in the body, which becomes a real control
        // character only when the server parses it.
        QTest::newRow("a control character")
            << QString("{\"account\":\"ab\\u0007\",\"password\":\"%1\"}").arg(digest) << 400;
        QTest::newRow("the password in clear") << QString("{\"account\":\"clear\",\"password\":\"v-pass-1234\"}")
                                               << 400;
        QTest::newRow("a digest in capitals")
            << QString("{\"account\":\"caps\",\"password\":\"%1\"}").arg(digest.toUpper()) << 400;
        QTest::newRow("no password") << QString("{\"account\":\"nopass\"}") << 400;
        // The name is sent as an array holding a number, so it is not a string at all.
        QTest::newRow("a name that is a number") << QString("{\"account\":[1],\"password\":\"%1\"}").arg(digest)
                                                 << 400;
    }

    // Sign-up where the operator opened it: the terms name what a new account
    // gets, names are checked, a new account signs in with that storage and
    // those points.
    void sign_up() {
        QFETCH(QString, body);
        QFETCH(int, status);
        // Sign-ups from one address are counted against the sign-in allowance, and the table sends
        // 13 from the same one. The raised limit keeps 429 out of the results.
        if (!open)
            open = own_server({"alice"}, {"--open-sign-up", "--sign-up-quota", "5368709120", "--sign-up-product",
                                          "3000=50", "--signin-attempts", "100"});
        QVERIFY(open);
        const ApiReply terms = open->api->post("/api/sign_up/terms", "{}");
        QCOMPARE(terms.data()["open"].toBool(), true);
        // Read as a double because the value does not fit in a 32-bit int. A double holds it
        // exactly.
        QCOMPARE(terms.data()["quota"].toDouble(), 5368709120.0);
        QCOMPARE(terms.data()["products"].toArray().size(), 1);
        const ApiReply reply = open->api->post("/api/sign_up", body.toStdString());
        // Prints the server's reply when the status differs, which tells more than the two
        // numbers.
        QVERIFY2(reply.status == status, reply.body.c_str());
        if (status != 200)
            return;
        // Taken from the parsed body, so the name has the form the server saw. The password is the
        // clear text behind the digest in the rows that succeed.
        const QString name = QJsonDocument::fromJson(body.toUtf8()).object()["account"].toString();
        const QJsonObject result = open->server.sign_in_result(name, "v-pass-1234");
        QCOMPARE(result["uploadCfg"].toObject()["flow_allspace"].toDouble(), 5368709120.0);
        // Both numbers must be in the same entry: the option 3000=50 has to appear as type 3000
        // with a total of 50.
        bool points = false;
        for (const QJsonValue& product : result["accountProductState"].toArray())
            points = points || (product["product_type"].toInt() == 3000 && product["total_count"].toInt() == 50);
        QVERIFY(points);
    }

    // Each new account costs a password hash: one address opens as many per
    // window as a name may fail to sign in, then waits.
    void sign_ups_are_limited_per_address() {
        auto own = own_server({}, {"--open-sign-up", "--signin-attempts", "3"});
        QVERIFY(own);
        const QString digest = TestServer::password_digest("v-pass-1234");
        QList<int> statuses;
        // Each request uses a new name, so the fourth is refused for the address and not because
        // the name is taken.
        for (int i = 0; i < 4; ++i)
            statuses << own->api->post("/api/sign_up", QJsonObject{{"account", QString("visitor%1").arg(i)}, {"password", digest}})
                            .status;
        QCOMPARE(statuses, (QList<int>{200, 200, 200, 429}));
    }

    void the_limit_ends_with_its_window() {
        // One failure allowed per five seconds: far longer than one attempt takes.
        auto own = own_server({"alice"}, {"--signin-attempts", "1", "--signin-window-seconds", "5"});
        QVERIFY(own);
        QCOMPARE(sign_in(*own->api, "alice", "wrong").status, 403);
        // The right password is refused while the window runs, which shows that the limit is in
        // force before the wait begins.
        QCOMPARE(sign_in(*own->api, "alice", "alice-pass").status, 429);
        // Signs in again and again until it gets 200 or 30 seconds pass. This also requires that
        // refused attempts do not prolong the window, or the polling itself would keep it closed.
        QTRY_COMPARE_WITH_TIMEOUT(sign_in(*own->api, "alice", "alice-pass").status, 200, 30000);
    }
};

// Supplies a main with an event loop but no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerSessions)
#include "tst_serversessions.moc"
