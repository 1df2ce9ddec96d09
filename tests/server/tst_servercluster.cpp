// Two course server instances on one PostgreSQL database and one storage
// folder, behind HAProxy: any instance answers any request, and the cluster
// survives an instance killed mid-upload and a database restart.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QDeadlineTimer>
#include <QThread>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <libpq-fe.h>
#include <signal.h>
#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include "apiclient.h"
#include "haproxy.h"
#include "pgcluster.h"
#include "rawhttp.h"
#include "testserver.h"

namespace {

const char* const kUnavailable = "服务器暂时不可用，请稍后重试";

std::string bytes(int size, quint32 seed) {
    QRandomGenerator random(seed);
    std::string data(static_cast<size_t>(size), '\0');
    for (auto& c : data) c = static_cast<char>(random.bounded(256));
    return data;
}

std::string sha256_metadata(const std::string& data) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256);
    return "sha256 " + digest.toBase64().toStdString();
}

ApiReply sign_in(ApiClient& api, const QString& name, const QString& password) {
    return api.post("/api/login",
                    QJsonObject{{"account", name}, {"password", TestServer::password_digest(password)}});
}

QString token_of(const ApiReply& reply) {
    return reply.data()["result"].toObject()["token"].toString();
}

httplib::Headers bearer(const QString& token) {
    return {{"Authorization", "Bearer " + token.toStdString()}};
}

int64_t stored_offset(int port, const std::string& path, const QString& token) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Head(path.c_str(), bearer(token));
    if (!res || res->status != 200 || !res->has_header("Upload-Offset"))
        return -1;
    return std::stoll(res->get_header_value("Upload-Offset"));
}

// The status and text of an instance's health check.
std::string health(int port) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/healthz");
    return res ? std::to_string(res->status) + " " + res->body : "no answer";
}

}  // namespace

class TestServerCluster : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> first, second;
    HaProxy proxy;
    QString token;
    int account = 0;

    // Both instances and the proxy, started anew (an earlier test may have killed one).
    bool start_all(const QStringList& options = {}) {
        proxy.stop();
        for (auto* server : {first.get(), second.get()}) {
            server->stop();
            server->set_options(options);
            if (!server->start())
                return false;
        }
        return proxy.start({first->port(), second->port()});
    }

private slots:
    void initTestCase() {
        qputenv("UTO_TEST_DB", "postgresql");
        first = std::make_unique<TestServer>();
        second = std::make_unique<TestServer>();
        second->share_store_of(*first);
        QVERIFY(first->add_account("alice", "a-pass"));
        QVERIFY2(start_all(), qPrintable(first->error() + second->error() + proxy.error()));
        ApiClient api(proxy.port());
        token = token_of(sign_in(api, "alice", "a-pass"));
        QVERIFY(!token.isEmpty());
        first->sign_in("alice", "a-pass", &account);
        QVERIFY(account > 0);
    }

    // A wrong password, a password on the command line, a malformed URL and an
    // unreachable server each stop the start with a message that names the
    // cause, at once: only a database that may yet come is waited for.
    void start_up_errors_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("message");
        const QString port = QString::number(PgCluster::shared().port());
        const QString database = first->database_path().section('/', -1);
        QTest::newRow("wrong password") << first->database_path() << QByteArray("wrong")
                                        << "password authentication failed";
        QTest::newRow("unknown database") << "postgresql://utoserver@127.0.0.1:" + port + "/nosuchdb"
                                          << qgetenv("PGPASSWORD") << "does not exist";
        QTest::newRow("password in the URL")
            << "postgresql://utoserver:secret@127.0.0.1:" + port + "/" + database << qgetenv("PGPASSWORD")
            << "PGPASSWORD";
        QTest::newRow("malformed URL") << "postgresql://[::1" << qgetenv("PGPASSWORD") << "malformed database URL";
        QTest::newRow("nobody listening") << "postgresql://utoserver@127.0.0.1:1/" + database
                                          << qgetenv("PGPASSWORD") << "cannot connect to the database";
    }

    void start_up_errors() {
        QFETCH(QString, url);
        QFETCH(QByteArray, password);
        QFETCH(QString, message);
        QTemporaryDir storage;
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PGPASSWORD", QString::fromUtf8(password));
        server.setProcessEnvironment(env);
        QStringList arguments{"serve", "--db", url, "--storage", storage.path(), "--listen", "127.0.0.1:0"};
        // Only a database that may yet come is waited for; the others stop
        // the start well within the default wait of 30 s.
        if (message == "cannot connect to the database")
            arguments << "--db-wait-seconds" << "2";
        server.start(TestServer::program(), arguments);
        QVERIFY(server.waitForFinished(20000));
        QCOMPARE(server.exitCode(), 1);
        const QString errors = QString::fromUtf8(server.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(!errors.contains("secret"), qPrintable(errors));
    }

    void signed_out_at_one_is_refused_at_the_other() {
        ApiClient at_first(first->port()), at_second(second->port());
        const QString session = token_of(sign_in(at_first, "alice", "a-pass"));
        QCOMPARE(at_second.post("/api/account/check", "{}", session).status, 200);
        QCOMPARE(at_second.post("/api/logout", "{}", session).status, 200);
        QCOMPARE(at_first.post("/api/account/check", "{}", session).status, 401);
        QCOMPARE(at_first.post("/api/account/check", "{}", token).status, 200);
    }

    // The writers of one account take turns over both instances: two moves
    // that would each be sound alone but together make a loop (A under B, B
    // under A), sent at the same moment to different instances, never both
    // succeed. Without the turns both checks would see the other node at the
    // top and both moves would be stored.
    void moves_at_both_instances_never_make_a_loop() {
        auto update = [&](int port, const std::string& uuid, const std::string& parent) {
            httplib::Client client("127.0.0.1", port);
            const std::string body = "{\"courses\":[{\"uuid\":\"" + uuid + "\",\"parent_uuid\":\"" + parent + "\"}]}";
            auto res = client.Post("/api/course/update", bearer(token), body, "application/json");
            return res ? res->status : -1;
        };
        ApiClient api(proxy.port());
        for (int round = 0; round < 20; ++round) {
            const QString a = QString("%1-loop-a-%2").arg(account).arg(round), b = QString("%1-loop-b-%2").arg(account).arg(round);
            QJsonArray nodes;
            for (const QString& uuid : {a, b})
                nodes.append(QJsonObject{{"uuid", uuid}, {"parent_uuid", "0"}, {"category", 6}, {"name", uuid}, {"order_num", 1}});
            QCOMPARE(api.post("/api/course/add", QJsonObject{{"courses", nodes}}, token).status, 200);
            std::atomic<int> ready{0};
            int moved_a = 0, moved_b = 0;
            auto at_once = [&](int port, const QString& uuid, const QString& parent, int& status) {
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
                status = update(port, uuid.toStdString(), parent.toStdString());
            };
            std::thread one(at_once, first->port(), a, b, std::ref(moved_a));
            std::thread other(at_once, second->port(), b, a, std::ref(moved_b));
            one.join();
            other.join();
            QVERIFY2((moved_a == 200) != (moved_b == 200),
                     qPrintable(QString("round %1: %2 and %3").arg(round).arg(moved_a).arg(moved_b)));
            const QList<QStringList> rows = first->query(
                QString("SELECT uuid, parent_uuid FROM nodes WHERE uuid IN ('%1', '%2') ORDER BY uuid").arg(a, b));
            QCOMPARE(rows.size(), 2);
            QVERIFY2(!(rows[0][1] == rows[1][0] && rows[1][1] == rows[0][0]), qPrintable(QString("round %1").arg(round)));
        }
    }

    // Failed sign-ins at either instance count against one allowance: with two
    // allowed, the third attempt is refused wherever it lands, even with the
    // right password.
    void one_sign_in_throttle_for_both() {
        QVERIFY(first->add_account("bursty", "b-pass"));
        QVERIFY(start_all({"--signin-attempts", "2"}));
        ApiClient at_first(first->port()), at_second(second->port());
        QCOMPARE(sign_in(at_first, "bursty", "wrong").status, 403);
        QCOMPARE(sign_in(at_second, "bursty", "wrong").status, 403);
        QCOMPARE(sign_in(at_first, "bursty", "b-pass").status, 429);
        QCOMPARE(sign_in(at_second, "bursty", "b-pass").status, 429);
        QVERIFY(start_all());
    }

    // An instance killed while it writes an upload: its claim on the key goes
    // with its database connection, the other instance tells the stored offset
    // and takes the rest, and the published file is the sent one, checked
    // against the declared digest by the instance that never saw its start.
    void upload_survives_a_killed_instance() {
        const std::string data = bytes(3 << 20, 7);
        const std::string metadata = sha256_metadata(data);
        const std::string path = "/upload/" + std::to_string(account) + "-killed.bin";
        RawConnection writer(first->port());
        QVERIFY(writer.send("PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            token.toStdString() + "\r\nUpload-Offset: 0\r\nUpload-Length: " +
                            std::to_string(data.size()) + "\r\nUpload-Metadata: " + metadata +
                            "\r\nContent-Type: application/offset+octet-stream\r\nContent-Length: " +
                            std::to_string(data.size()) + "\r\n\r\n" + data.substr(0, (3 << 20) / 2)));
        // Written in blocks of 1 MiB: once one is stored the first instance is mid-upload.
        QTRY_VERIFY_WITH_TIMEOUT(stored_offset(second->port(), path, token) >= (1 << 20), 20000);

        // Meanwhile the other instance refuses to write the same key, even at
        // the offset stored so far (the first one holds the rest of its block
        // until more bytes come, so that offset stays put).
        httplib::Client at_second("127.0.0.1", second->port());
        httplib::Headers headers = bearer(token);
        headers.emplace("Upload-Offset", std::to_string(stored_offset(second->port(), path, token)));
        headers.emplace("Upload-Length", std::to_string(data.size()));
        headers.emplace("Upload-Metadata", metadata);
        auto refused = at_second.Patch(path.c_str(), headers, data.substr(0, 10), "application/offset+octet-stream");
        QVERIFY(refused);
        QCOMPARE(refused->status, 409);
        QCOMPARE(refused->body, std::string("upload in progress"));

        QCOMPARE(::kill(static_cast<pid_t>(first->pid()), SIGKILL), 0);
        // Like the upload module, the client asks again when the proxy answers
        // for an instance that died under it (502).
        int64_t offset = -1;
        QTRY_VERIFY_WITH_TIMEOUT((offset = stored_offset(proxy.port(), path, token)) >= 0, 10000);
        QVERIFY2(offset >= (1 << 20) && offset < static_cast<int64_t>(data.size()), qPrintable(QString::number(offset)));

        httplib::Client through_proxy("127.0.0.1", proxy.port());
        headers = bearer(token);
        headers.emplace("Upload-Offset", std::to_string(offset));
        headers.emplace("Upload-Length", std::to_string(data.size()));
        headers.emplace("Upload-Metadata", metadata);
        // The database frees the dead instance's claim once it sees its
        // connection closed; until then the key is "in progress" and the
        // client tries again, as the upload module does.
        std::string answer;
        auto send_rest = [&] {
            auto rest = through_proxy.Patch(path.c_str(), headers, data.substr(static_cast<size_t>(offset)),
                                            "application/offset+octet-stream");
            answer = rest ? std::to_string(rest->status) + " " + rest->body : "no answer";
            return answer;
        };
        for (QDeadlineTimer deadline(10000); send_rest() == "409 upload in progress" && !deadline.hasExpired();)
            QThread::msleep(100);
        QVERIFY2(answer == "204 ", answer.c_str());
        auto stored = through_proxy.Get(path.c_str());
        QVERIFY(stored);
        QCOMPARE(stored->status, 200);
        QVERIFY(stored->body == data);
        QVERIFY(start_all());
    }

    // A running digest stays in the memory of the instance that kept it. When
    // the key starts over elsewhere (deleted, sent again with other bytes of
    // the same length), that digest no longer describes the stored bytes: the
    // instance must not continue it, or the other bytes would be published
    // under the first file's digest.
    void running_digest_of_an_earlier_upload_is_not_continued() {
        const std::string first_half = bytes(200000, 41), other_half = bytes(200000, 43), rest = bytes(100000, 47);
        const std::string path = "/upload/" + std::to_string(account) + "-restarted.bin";
        const std::string length = std::to_string(first_half.size() + rest.size());
        auto patch = [&](int port, size_t offset, const std::string& metadata, const std::string& body) {
            httplib::Client client("127.0.0.1", port);
            httplib::Headers headers = bearer(token);
            headers.emplace("Upload-Offset", std::to_string(offset));
            headers.emplace("Upload-Length", length);
            headers.emplace("Upload-Metadata", metadata);
            auto res = client.Patch(path.c_str(), headers, body, "application/offset+octet-stream");
            return res ? res->status : -1;
        };
        QCOMPARE(patch(first->port(), 0, "sha256-follows", first_half), 204);
        httplib::Client at_second("127.0.0.1", second->port());
        auto removed = at_second.Delete(path.c_str(), bearer(token));
        QVERIFY(removed);
        QCOMPARE(removed->status, 204);
        QCOMPARE(patch(second->port(), 0, "sha256-follows", other_half), 204);
        // The first file's digest, declared with its last bytes, at the first instance.
        QCOMPARE(patch(first->port(), first_half.size(), sha256_metadata(first_half + rest), rest), 460);
        auto stored = at_second.Get(path.c_str());
        QVERIFY(stored);
        QCOMPARE(stored->status, 404);
    }

    // Housekeeping reads the list of stale uploads once, then takes them one by
    // one; an upload that receives bytes, or whose file is registered, after
    // the list was read must stay. The test holds the first stale upload's
    // row, so that a starting instance's housekeeping waits in its removal
    // with the rest of the list in hand; meanwhile the second upload gets
    // bytes and the third (finished, named by nothing) its file record.
    void housekeeping_looks_again_under_the_claim() {
        const std::string base = "/upload/" + std::to_string(account) + "-kept-";
        const std::string held = base + "held.bin", fed = base + "fed.bin", named = base + "named.bin";
        auto patch = [&](const std::string& path, int offset, int length, const std::string& bytes) {
            httplib::Client client("127.0.0.1", first->port());
            httplib::Headers headers = bearer(token);
            headers.emplace("Upload-Offset", std::to_string(offset));
            headers.emplace("Upload-Length", std::to_string(length));
            auto res = client.Patch(path.c_str(), headers, bytes, "application/offset+octet-stream");
            return res ? res->status : -1;
        };
        QCOMPARE(patch(held, 0, 10, "held"), 204);
        QCOMPARE(patch(fed, 0, 10, "fed"), 204);
        QCOMPARE(patch(named, 0, 5, "named"), 204);
        int hours = 24 * 8 + 3;
        for (const std::string& path : {held, fed, named}) {
            QVERIFY(first->execute(QString("UPDATE uploads SET touched_at = %1 - %2 * 3600 WHERE key = '%3'")
                                       .arg(TestServer::now_sql())
                                       .arg(hours--)
                                       .arg(QString::fromStdString(path.substr(8)))));
        }
        std::unique_ptr<PGconn, void (*)(PGconn*)> holder(PQconnectdb(first->database_path().toUtf8().constData()),
                                                          &PQfinish);
        QCOMPARE(PQstatus(holder.get()), CONNECTION_OK);
        const QByteArray hold = "BEGIN; SELECT 1 FROM uploads WHERE key = '" + QByteArray::fromStdString(held.substr(8)) +
                                "' FOR UPDATE";
        PQclear(PQexec(holder.get(), hold.constData()));

        QProcess late;
        late.start(TestServer::program(), {"serve", "--db", first->database_path(), "--storage", first->storage_dir(),
                                           "--key-file", first->key_file(), "--listen", "127.0.0.1:0", "--instance",
                                           "late"});
        QVERIFY(late.waitForStarted());
        const QString waiting =
            "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'utoserver late' AND wait_event_type = "
            "'Lock'";
        QTRY_COMPARE_WITH_TIMEOUT(first->query(waiting).value(0).value(0), QString("1"), 30000);
        QCOMPARE(patch(fed, 3, 10, "ing"), 204);
        ApiClient api(first->port());
        const QString course = QString("%1-kept-course").arg(account);
        QCOMPARE(api.post("/api/course/add", QJsonObject{{"courses", QJsonArray{node_record(course, "0", 8)}}}, token)
                     .status,
                 200);
        QCOMPARE(api.post("/api/files/add",
                          QJsonObject{{"files", QJsonArray{file_record(course + "-file", course, 5,
                                                                       QString::fromStdString(named.substr(8)))}}},
                          token)
                     .status,
                 200);
        PQclear(PQexec(holder.get(), "COMMIT"));

        QByteArray said;
        for (QDeadlineTimer deadline(30000); !said.contains("listening on") && !deadline.hasExpired();) {
            late.waitForReadyRead(100);
            said += late.readAllStandardOutput();
        }
        late.terminate();
        QVERIFY(late.waitForFinished(30000));
        const QString log = QString::fromUtf8(late.readAllStandardError());
        QVERIFY2(log.contains("removed 1 upload(s)"), qPrintable(log));
        QCOMPARE(stored_offset(first->port(), held, token), int64_t(0));
        QCOMPARE(stored_offset(first->port(), fed, token), int64_t(6));
        httplib::Client client("127.0.0.1", first->port());
        auto kept = client.Get(named.c_str());
        QVERIFY(kept);
        QCOMPARE(kept->body, std::string("named"));
    }

    // Whatever a reply says is kept survives a crash of the database that
    // comes right after the reply: a node, a file record, a content key, a
    // finished upload. The postmaster is killed the moment each answer
    // arrives, twenty times; after its crash recovery every one is there.
    void acknowledged_writes_survive_a_killed_database() {
        ApiClient api(proxy.port());
        httplib::Client files("127.0.0.1", proxy.port());
        const QString course = QString("%1-durable").arg(account);
        QCOMPARE(api.post("/api/course/add", QJsonObject{{"courses", QJsonArray{node_record(course, "0", 8)}}}, token)
                     .status,
                 200);
        // The instances find their connections gone after each crash and may
        // answer 503 until they have new ones: such a write was not acknowledged.
        auto ask_key = [&](const QString& uuid, QString& key) {
            const ApiReply reply = api.post(
                "/api/crypt_key",
                QJsonObject{{"busi_id", 1}, {"busi_tag", 2019}, {"course_id", -1}, {"video_uuid", uuid}}, token);
            key = reply.data()["crypt_key"].toString();
            return reply.status;
        };
        auto until_answered = [](const std::function<int()>& write) {
            int status = 503;
            for (QDeadlineTimer deadline(30000); status == 503 && !deadline.hasExpired();) status = write();
            return status;
        };
        for (int round = 0; round < 20; ++round) {
            const QString uuid = QString("%1-durable-%2").arg(account).arg(round);
            const int kind = round % 4;
            QString crypt_key;
            const int status = until_answered([&]() -> int {
                if (kind == 0)
                    return api.post("/api/course/add", QJsonObject{{"courses", QJsonArray{node_record(uuid, course, 9)}}},
                                    token)
                        .status;
                if (kind == 1)
                    return api.post("/api/files/add", QJsonObject{{"files", QJsonArray{file_record(uuid, course, 10)}}},
                                    token)
                        .status;
                if (kind == 2)
                    return ask_key(uuid, crypt_key);
                httplib::Headers headers = bearer(token);
                headers.emplace("Upload-Offset", "0");
                headers.emplace("Upload-Length", "7");
                auto res = files.Patch(("/upload/" + uuid.toStdString()).c_str(), headers, "durable",
                                       "application/offset+octet-stream");
                return res ? res->status : -1;
            });
            QVERIFY2(status == 200 || status == 204, qPrintable(QString("round %1: %2").arg(round).arg(status)));
            QVERIFY2(PgCluster::shared().kill_postmaster(), qPrintable(PgCluster::shared().error()));
            QVERIFY2(PgCluster::shared().start(), qPrintable(PgCluster::shared().error()));
            const char* const kept[] = {"SELECT count(*) FROM nodes WHERE uuid = '%1'",
                                        "SELECT count(*) FROM files WHERE uuid = '%1'",
                                        "SELECT count(*) FROM content_keys WHERE video_uuid = '%1'",
                                        "SELECT count(*) FROM uploads WHERE key = '%1' AND complete = 1"};
            const QList<QStringList> rows = first->query(QString(kept[kind]).arg(uuid));
            QVERIFY2(rows.size() == 1 && rows[0][0] == "1", qPrintable(QString("round %1: lost").arg(round)));
            if (kind == 2) {
                QString again;
                const int asked = until_answered([&] { return ask_key(uuid, again); });
                QCOMPARE(asked, 200);
                QCOMPARE(again, crypt_key);
            }
        }
        auto stored = files.Get(("/upload/" + QString("%1-durable-3").arg(account).toStdString()).c_str());
        QVERIFY(stored);
        QCOMPARE(stored->body, std::string("durable"));
    }

    // While the database is down every answer is the 503 that says so, never
    // a 500 and never a success; once it is back the same instances serve
    // again without a restart, from the first request on.
    void database_restart_gives_503_then_recovers() {
        ApiClient api(proxy.port());
        httplib::Client files("127.0.0.1", proxy.port());
        const std::string key = "/upload/" + std::to_string(account) + "-during.bin";
        { const ApiReply r = api.post("/api/course/tree", "{}", token); QVERIFY2(r.status == 200, r.body.c_str()); }
        QVERIFY2(PgCluster::shared().stop(), qPrintable(PgCluster::shared().error()));
        // The proxy's check takes both instances out meanwhile.
        for (TestServer* instance : {first.get(), second.get()})
            QTRY_COMPARE(health(instance->port()), std::string("503 database unreachable\n"));
        for (int i = 0; i < 4; ++i) {
            const ApiReply tree = api.post("/api/course/tree", "{}", token);
            QCOMPARE(tree.status, 503);
            QCOMPARE(tree.text(), QString(kUnavailable));
            QCOMPARE(sign_in(api, "alice", "a-pass").status, 503);
            auto head = files.Head(key.c_str(), bearer(token));
            QVERIFY(head);
            QCOMPARE(head->status, 503);
        }
        QVERIFY2(PgCluster::shared().start(), qPrintable(PgCluster::shared().error()));
        QCOMPARE(api.post("/api/course/tree", "{}", token).status, 200);
        // A restart while nobody asks: the pooled connections that died with
        // the database are found closed before they are used, and replaced,
        // so the first request at each instance is served.
        QVERIFY2(PgCluster::shared().restart(), qPrintable(PgCluster::shared().error()));
        for (TestServer* instance : {first.get(), second.get()}) {
            ApiClient direct(instance->port());
            const ApiReply tree = direct.post("/api/course/tree", "{}", token);
            QVERIFY2(tree.status == 200, tree.body.c_str());
            httplib::Client upload("127.0.0.1", instance->port());
            httplib::Headers headers = bearer(token);
            headers.emplace("Upload-Offset", "0");
            headers.emplace("Upload-Length", "5");
            const std::string path = key + "-" + std::to_string(instance->port());
            auto res = upload.Patch(path.c_str(), headers, "after", "application/offset+octet-stream");
            QVERIFY(res);
            QCOMPARE(res->status, 204);
        }
        QCOMPARE(sign_in(api, "alice", "a-pass").status, 200);
        for (TestServer* instance : {first.get(), second.get()})
            QTRY_COMPARE(health(instance->port()), std::string("200 ok\n"));
        QCOMPARE(first->running() && second->running(), true);
    }
};

QTEST_GUILESS_MAIN(TestServerCluster)
#include "tst_servercluster.moc"
