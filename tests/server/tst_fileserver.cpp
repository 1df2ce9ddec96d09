// The bandwidth file server: resumable uploads, access rights and keys, what counts
// against the storage, housekeeping, bodies it refuses, Range downloads, digests.
#include <httplib.h>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>
#include <signal.h>
#include <map>
#include <thread>
#include "apiclient.h"
#include "faultyrelay.h"
#include "rawhttp.h"
#include "testserver.h"

namespace {

std::string bytes(int size, quint32 seed) {
    QRandomGenerator random(seed);
    std::string data(static_cast<size_t>(size), '\0');
    for (auto& c : data) c = static_cast<char>(random.bounded(256));
    return data;
}

// Sends the head of a PATCH and only part of its body, then drops the connection.
bool interrupted_patch(int port, const std::string& path, const std::string& token, int64_t offset,
                       int64_t length, const std::string& remainder, size_t sent,
                       const std::string& metadata = std::string()) {
    RawConnection connection(port);
    return connection.send(
        "PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nUpload-Offset: " + std::to_string(offset) + "\r\nUpload-Length: " + std::to_string(length) +
        (metadata.empty() ? std::string() : "\r\nUpload-Metadata: " + metadata) +
        "\r\nContent-Type: application/offset+octet-stream\r\n" +
        "Content-Length: " + std::to_string(remainder.size()) + "\r\n\r\n" + remainder.substr(0, sent));
}

std::string sha256_metadata(const std::string& data) {
    return "sha256 " + QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256)
                           .toBase64()
                           .toStdString();
}

constexpr int kMiB = 1 << 20;

// The most memory a process has held so far, in KiB (0 where it cannot be read).
qint64 peak_kib(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(status.readAll())
        .section("VmHWM:", 1)
        .trimmed()
        .section(' ', 0, 0)
        .toLongLong();
}

}  // namespace

class TestFileServer : public QObject {
    Q_OBJECT

    TestServer server;
    std::unique_ptr<httplib::Client> client;
    QString alice_token, bob_token, ten_token;
    int alice_id = 0, bob_id = 0, ten_id = 0;
    int accounts_made = 0;

    struct Account {
        QString token;
        int id = 0;
    };

    // A new account of its own, signed in.
    Account fresh(const QStringList& options) {
        const QString name = QString("fresh%1").arg(++accounts_made);
        Account account;
        if (server.add_account(name, "f-pass", options))
            account.token = server.sign_in(name, "f-pass", &account.id);
        return account;
    }

    // Registers a file record of `size` under a new course; its upload key when given.
    bool register_file(const QString& token, qint64 size, const std::string& upload_key = {},
                       QString* uuid_out = nullptr, QString* course_out = nullptr) {
        ApiClient api(server.port());
        const QString course = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (api.post("/api/course/add", QJsonObject{{"courses", QJsonArray{node_record(course, "0", 8)}}},
                     token)
                .status != 200)
            return false;
        if (uuid_out)
            *uuid_out = uuid;
        if (course_out)
            *course_out = course;
        const QJsonObject record = file_record(uuid, course, size, QString::fromStdString(upload_key));
        return api.post("/api/files/add", QJsonObject{{"files", QJsonArray{record}}}, token).status == 200;
    }

    qint64 used_space(const QString& token) {
        // A registration of nothing answers with the account's used space.
        ApiClient api(server.port());
        const ApiReply reply = api.post("/api/files/add", QJsonObject{{"files", QJsonArray{}}}, token);
        return reply.status == 200 ? qint64(reply.data()["used_space"].toDouble()) : -1;
    }

    // The bytes an unfinished upload keeps apart (in a bucket: those not yet in a part).
    QByteArray partial(const std::string& path) {
        return server.stored("partial" + QString::fromStdString(path));
    }

    void restart(const QStringList& options = {}) {
        server.stop();
        server.set_options(options);
        QVERIFY2(server.start(), qPrintable(server.error()));
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        client->set_read_timeout(60);
        client->set_write_timeout(60);
    }

    httplib::Headers auth(const QString& token) {
        return {{"Authorization", "Bearer " + token.toStdString()}};
    }

    int64_t offset_of(const std::string& path, const QString& token) {
        auto res = client->Head(path.c_str(), auth(token));
        return res && res->status == 200 ? std::stoll(res->get_header_value("Upload-Offset")) : -1;
    }

    int patch(const std::string& path, const QString& token, int64_t offset, int64_t length,
              const std::string& body, std::string* offset_out = nullptr, const std::string& metadata = {}) {
        httplib::Headers headers = auth(token);
        headers.emplace("Upload-Offset", std::to_string(offset));
        headers.emplace("Upload-Length", std::to_string(length));
        if (!metadata.empty())
            headers.emplace("Upload-Metadata", metadata);
        auto res = client->Patch(path.c_str(), headers, body, "application/offset+octet-stream");
        if (res && offset_out)
            *offset_out = res->get_header_value("Upload-Offset");
        return res ? res->status : -1;
    }

    std::string key(int account, const char* suffix) {
        return std::to_string(account) + "-" +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + suffix;
    }

    // A server of its own on the test's bucket, whose requests to the bucket
    // go through a relay that spoils the first one starting with `method`
    // and the address of `name` ("upload/<key>") with `query`; one account,
    // signed in.
    struct Relayed {
        TestServer server;
        std::unique_ptr<FaultyRelay> relay;
        std::unique_ptr<httplib::Client> client;
        QString token;

        int patch(const std::string& name, int64_t offset, const std::string& data, int64_t length) {
            httplib::Headers headers{{"Authorization", "Bearer " + token.toStdString()},
                                     {"Upload-Offset", std::to_string(offset)},
                                     {"Upload-Length", std::to_string(length)}};
            auto res = client->Patch(("/" + name).c_str(), headers, data, "application/offset+octet-stream");
            return res ? res->status : -1;
        }
        // The stored file as the server serves it; empty unless it answers 200.
        std::string get(const std::string& name) {
            auto res = client->Get(("/" + name).c_str());
            return res && res->status == 200 ? res->body : std::string();
        }
    };
    bool relayed(Relayed& r, FaultyRelay::Fault fault, const std::string& method, const std::string& name,
                 const std::string& query, int64_t at = 0, const std::string& reply = {}) {
        r.server.use_bucket(server.bucket());
        r.relay = std::make_unique<FaultyRelay>(
            server.bucket()->endpoint().section(':', -1).toInt(), fault,
            method + " /" + CephStore::bucket + "/" + r.server.bucket_prefix().toStdString() + "/" + name + query, at,
            reply);
        r.server.use_bucket(server.bucket(), "http://127.0.0.1:" + QString::number(r.relay->port()));
        int id = 0;
        if (!r.server.add_account("relayed", "r-pass") || !r.server.start())
            return false;
        r.token = r.server.sign_in("relayed", "r-pass", &id);
        r.client = std::make_unique<httplib::Client>("127.0.0.1", r.server.port());
        r.client->set_read_timeout(60);
        r.client->set_write_timeout(60);
        // Names start with the account's id: the new server's first account.
        return id == 1;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.add_account("alice", "a-pass"));
        QVERIFY(server.add_account("bob", "b-pass"));
        QVERIFY(server.add_account("small", "s-pass", {"--quota", "100"}));
        // Accounts 4 to 10: the key prefix "1-" is also the start of "10-".
        for (int id = 4; id <= 10; ++id) QVERIFY(server.add_account(QString("pad%1").arg(id), "p-pass"));
        QVERIFY2(server.start(), qPrintable(server.error()));
        alice_token = server.sign_in("alice", "a-pass", &alice_id);
        bob_token = server.sign_in("bob", "b-pass", &bob_id);
        ten_token = server.sign_in("pad10", "p-pass", &ten_id);
        QVERIFY(!alice_token.isEmpty() && !bob_token.isEmpty());
        QCOMPARE(alice_id, 1);
        QCOMPARE(ten_id, 10);
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        // A bucket answers the last request of a large file only once it has joined the parts.
        client->set_read_timeout(60);
        client->set_write_timeout(60);
    }

    // The proxy's health check: 200 while the instance reaches its database
    // and its store. A storage folder whose folders are gone (a shared folder
    // not mounted) is a store it cannot reach, though the port still answers.
    void health_check() {
        auto health = [this] {
            auto res = client->Get("/healthz");
            return res ? QString::number(res->status) + " " + QString::fromStdString(res->body).trimmed() : QString();
        };
        QCOMPARE(health(), QString("200 ok"));
        if (TestServer::on_bucket() || TestServer::behind_proxy())
            return;
        const QString partial = server.storage_dir() + "/partial";
        QVERIFY(QDir().rename(partial, partial + "-away"));
        QTRY_COMPARE(health(), QString("503 storage unreachable"));
        QVERIFY(QDir().rename(partial + "-away", partial));
        QTRY_COMPARE(health(), QString("200 ok"));
    }

    void whole_upload_data() {
        QTest::addColumn<QString>("area");
        QTest::addColumn<int>("size");
        QTest::newRow("video") << "upload" << 200000;
        QTest::newRow("picture") << "images" << 1234;
        QTest::newRow("empty") << "upload" << 0;
    }

    void whole_upload() {
        QFETCH(QString, area);
        QFETCH(int, size);
        const std::string path = "/" + area.toStdString() + "/" + key(alice_id, ".bin");
        const std::string data = bytes(size, 7);
        QCOMPARE(offset_of(path, alice_token), int64_t(0));
        QCOMPARE(client->Get(path.c_str())->status, 404);
        std::string after;
        QCOMPARE(patch(path, alice_token, 0, size, data, &after), 204);
        QCOMPARE(after, std::to_string(size));
        auto head = client->Head(path.c_str(), auth(alice_token));
        QCOMPARE(head->get_header_value("Upload-Offset"), std::to_string(size));
        QCOMPARE(head->get_header_value("Upload-Length"), std::to_string(size));
        auto got = client->Get(path.c_str());
        QCOMPARE(got->status, 200);
        QVERIFY(got->body == data);
        // A finished upload cannot be overwritten from the start.
        QCOMPARE(patch(path, alice_token, 0, size, bytes(size, 8)), size == 0 ? 204 : 409);
        QVERIFY(client->Get(path.c_str())->body == data);
    }

    void interrupted_upload_resumes() {
        if (TestServer::behind_proxy())
            QSKIP("a proxy passes on the bytes of a cut request in its own time");
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes(300000, 11);
        QVERIFY(
            interrupted_patch(server.port(), path, alice_token.toStdString(), 0, data.size(), data, 100000));
        QTRY_COMPARE_WITH_TIMEOUT(offset_of(path, alice_token), int64_t(100000), 10000);
        QCOMPARE(client->Get(path.c_str())->status, 404);

        std::string current;
        QCOMPARE(patch(path, alice_token, 0, data.size(), data, &current), 409);
        QCOMPARE(current, std::string("100000"));
        // The cut request may still hold the key a moment after its bytes show
        // (409 "upload in progress"; longer when the claim lives in a database).
        QTRY_COMPARE_WITH_TIMEOUT(patch(path, alice_token, 100000, data.size() + 1, data.substr(100000)), 400,
                                  10000);
        QCOMPARE(patch(path, alice_token, 100000, data.size(), data.substr(100000) + "x"), 413);
        // In two pieces: the rest arrives in chunks, each from the offset the server reports.
        QCOMPARE(patch(path, alice_token, 100000, data.size(), data.substr(100000, 50000)), 204);
        QCOMPARE(offset_of(path, alice_token), int64_t(150000));
        QCOMPARE(patch(path, alice_token, 150000, data.size(), data.substr(150000)), 204);
        auto got = client->Get(path.c_str());
        QCOMPARE(got->status, 200);
        QVERIFY(got->body == data);
        QVERIFY(server.stored(QString::fromStdString(path.substr(1))) == QByteArray::fromStdString(data));
    }

    void digest_taken_as_bytes_arrive_survives_a_cut_data() {
        QTest::addColumn<bool>("right");  // the digest declared at the end is the file's
        QTest::newRow("the file's digest") << true;
        QTest::newRow("another digest") << false;
    }

    void digest_taken_as_bytes_arrive_survives_a_cut() {
        if (TestServer::behind_proxy())
            QSKIP("a proxy passes on the bytes of a cut request in its own time");
        // The server digests a "sha256-follows" body as it arrives and keeps that digest
        // for the next request; a cut inside a block must leave it covering exactly the
        // bytes stored, or a good file is refused at its end.
        QFETCH(bool, right);
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes((2 << 20) + 777, 13);
        const size_t cut = (1 << 20) + 4321;
        QVERIFY(interrupted_patch(server.port(), path, alice_token.toStdString(), 0, data.size(), data, cut,
                                  "sha256-follows"));
        QTRY_COMPARE_WITH_TIMEOUT(offset_of(path, alice_token), int64_t(cut), 10000);
        // The cut request may still hold the key a moment after its bytes show.
        QTRY_COMPARE_WITH_TIMEOUT(patch(path, alice_token, cut, data.size() + 1, "x"), 400, 10000);
        const QByteArray digest = QCryptographicHash::hash(
            right ? QByteArray::fromStdString(data) : QByteArray("another file"), QCryptographicHash::Sha256);
        QCOMPARE(patch(path, alice_token, cut, data.size(), data.substr(cut), nullptr,
                       "sha256 " + digest.toBase64().toStdString()),
                 right ? 204 : 460);
        auto got = client->Get(path.c_str());
        QCOMPARE(got->status, right ? 200 : 404);
        if (right)
            QVERIFY(got->body == data);
    }

    void stored_start_has_a_digest_on_request_data() {
        QTest::addColumn<bool>("follows");  // digested as they arrived, or read back (carried in a bucket)
        QTest::newRow("digested as the bytes arrived") << true;
        QTest::newRow("digested from the store") << false;
    }

    void stored_start_has_a_digest_on_request() {
        if (TestServer::behind_proxy())
            QSKIP("a proxy passes on the bytes of a cut request in its own time");
        // A client that made the bytes after the offset again compares them with the
        // server's before it goes on: the digest is of exactly the stored bytes, in a
        // bucket across a whole part and the tail after it.
        QFETCH(bool, follows);
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes(10 * kMiB + 777, 17);
        const size_t cut = 9 * kMiB + 4321;
        const std::string metadata = follows ? "sha256-follows" : "";
        QVERIFY(interrupted_patch(server.port(), path, alice_token.toStdString(), 0, data.size(), data,
                                  cut / 2, metadata));
        QTRY_COMPARE_WITH_TIMEOUT(offset_of(path, alice_token), int64_t(cut / 2), 10000);
        // The cut request may still hold the key a moment after its bytes show.
        QTRY_COMPARE_WITH_TIMEOUT(patch(path, alice_token, cut / 2, data.size() + 1, "x"), 400, 10000);
        const std::string rest = data.substr(cut / 2, cut - cut / 2);
        QVERIFY(interrupted_patch(server.port(), path, alice_token.toStdString(), cut / 2, data.size(), rest,
                                  rest.size(), metadata));
        QTRY_COMPARE_WITH_TIMEOUT(offset_of(path, alice_token), int64_t(cut), 10000);
        auto head = [&](const char* wanted) {
            httplib::Headers headers = auth(alice_token);
            if (wanted)
                headers.emplace("Upload-Offset-Digest", wanted);
            auto res = client->Head(path.c_str(), headers);
            return res && res->status == 200 && res->has_header("Upload-Offset-Digest")
                       ? res->get_header_value("Upload-Offset-Digest")
                       : std::string("none");
        };
        QCOMPARE(QString::fromStdString(head("sha256")),
                 QString::fromStdString(sha256_metadata(data.substr(0, cut))));
        QCOMPARE(head(nullptr), std::string("none"));  // only when asked: it may cost a read
        QCOMPARE(head("md5"), std::string("none"));
        // The digest asked for does not disturb the upload's own.
        // The request before may still hold the key a moment after its bytes show.
        QTRY_COMPARE_WITH_TIMEOUT(patch(path, alice_token, cut, data.size() + 1, "x"), 400, 10000);
        QCOMPARE(patch(path, alice_token, cut, data.size(), data.substr(cut), nullptr, sha256_metadata(data)),
                 204);
        QCOMPARE(head("sha256"), std::string("none"));  // a finished file has its declared digest
        QVERIFY(client->Get(path.c_str())->body == data);
    }

    void long_body_ends_any_way_data() {
        QTest::addColumn<int>("first");     // bytes of the body sent with the head
        QTest::addColumn<QString>("then");  // what the sender does next
        QTest::newRow("cut mid-way") << (300 << 10) + 7 << "close";
        QTest::newRow("falls silent") << (400 << 10) + 1 << "silence";
        QTest::newRow("pauses, then sends the rest") << (300 << 10) << "pause";
        QTest::newRow("the next request right after the body") << (700 << 10) << "next request";
    }

    // The server reads a long body from its socket by itself: whichever way the
    // body ends, the bytes that came are kept and the declared digest covers
    // them, a pause shorter than the read time-out loses nothing, and no byte
    // past the announced length is taken from the connection.
    void long_body_ends_any_way() {
        QFETCH(int, first);
        QFETCH(QString, then);
        const bool whole = then == "pause" || then == "next request";
        if (!whole && TestServer::behind_proxy())
            QSKIP("a proxy passes on the bytes of a cut request in its own time");
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes(kMiB + 333, 61);
        const std::string metadata = sha256_metadata(data);
        const std::string size = std::to_string(data.size());
        auto connection = std::make_unique<RawConnection>(server.port());
        QVERIFY(
            connection->send("PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                             alice_token.toStdString() + "\r\nUpload-Offset: 0\r\nUpload-Length: " + size +
                             "\r\nUpload-Metadata: " + metadata +
                             "\r\nContent-Type: application/offset+octet-stream\r\nContent-Length: " + size +
                             "\r\n\r\n" + data.substr(0, size_t(first))));
        if (whole) {
            if (then == "pause")
                QTest::qSleep(1500);
            const std::string next = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            QVERIFY(connection->send(data.substr(size_t(first)) + (then == "next request" ? next : "")));
            const std::string reply = connection->read_reply();
            QCOMPARE(RawConnection::status_of(reply), 204);
            QCOMPARE(RawConnection::header_of(reply, "Upload-Offset"), size);
            if (then == "next request") {
                const std::string got = connection->read_reply();
                QCOMPARE(RawConnection::status_of(got), 200);
                QVERIFY(got.size() > data.size() &&
                        got.compare(got.size() - data.size(), data.size(), data) == 0);
            }
        } else {
            if (then == "close")
                connection.reset();
            // The server has the first bytes before the rest is sent: a retry
            // that came first would take the key, and the first request would
            // rightly be refused as a second writer, its bytes never kept.
            QTRY_COMPARE_WITH_TIMEOUT(offset_of(path, alice_token), int64_t(first), 20000);
            // The key is free once the server gives the body up: at once when the
            // connection closes, after the read time-out when the sender is silent.
            // (Sent again only while refused: the macro looks at the answer once more.)
            int status = 0;
            auto rest = [&] {
                if (status != 204)
                    status = patch(path, alice_token, first, data.size(), data.substr(size_t(first)), nullptr,
                                   metadata);
                return status;
            };
            QTRY_COMPARE_WITH_TIMEOUT(rest(), 204, 20000);
            // The silent sender's connection went with its body: whatever it
            // sends later is never read as a request.
            if (then == "silence") {
                const std::string reply = connection->read_reply();
                QCOMPARE(RawConnection::status_of(reply), 400);
                QVERIFY(connection->closed_by_peer());
            }
        }
        QVERIFY(server.stored(QString::fromStdString(path.substr(1))) == QByteArray::fromStdString(data));
    }

    void refused_writes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("status");
        const QString mine = QString::fromStdString(key(1, ".uto6"));
        QTest::newRow("no token") << "/upload/" + mine << "nobody" << 401;
        QTest::newRow("forged token") << "/upload/" + mine << "forged" << 401;
        QTest::newRow("another account's key") << "/upload/<alice>"
                                               << "bob" << 403;
        QTest::newRow("key without owner") << "/images/x.png"
                                           << "alice" << 403;
        QTest::newRow("parent folder") << "/upload/<alice-prefix>..%2F..%2Fserver.sqlite"
                                       << "alice" << 400;
        QTest::newRow("slash") << "/upload/<alice-prefix>a%2Fb"
                               << "alice" << 400;
        QTest::newRow("dot dot inside") << "/images/<alice-prefix>a..b"
                                        << "alice" << 400;
        QTest::newRow("nul byte") << "/upload/<alice-prefix>a%00b"
                                  << "alice" << 400;
        QTest::newRow("leading dot") << "/upload/.<alice-prefix>x"
                                     << "alice" << 400;
    }

    void refused_writes() {
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(int, status);
        path.replace("<alice>", QString::fromStdString(key(alice_id, ".uto6")));
        path.replace("<alice-prefix>", QString("%1-").arg(alice_id));
        const QString token = who == "alice"    ? alice_token
                              : who == "bob"    ? bob_token
                              : who == "forged" ? "0badc0de"
                                                : "";
        const std::string p = path.toStdString();
        QCOMPARE(patch(p, token, 0, 3, "abc"), status);
        auto head = client->Head(
            p.c_str(), token.isEmpty() ? httplib::Headers{{"Authorization", "Basic x"}} : auth(token));
        QCOMPARE(head->status, status);
        // Nothing landed anywhere below the storage folder's parent.
        QVERIFY(!QFile::exists(server.storage_dir() + "/../b"));
    }

    void quota_limits_uploads() {
        int small_id = 0;
        const QString token = server.sign_in("small", "s-pass", &small_id);
        QCOMPARE(patch("/upload/" + key(small_id, ".a"), token, 0, 101, std::string(101, 'a')), 413);
        QCOMPARE(patch("/upload/" + key(small_id, ".b"), token, 0, 100, std::string(100, 'b')), 204);
    }

    void keys_belong_to_the_whole_id_data() {
        QTest::addColumn<QString>("owner");
        QTest::newRow("account 1 at a key of account 10") << "ten";
        QTest::newRow("account 10 at a key of account 1") << "alice";
    }

    void keys_belong_to_the_whole_id() {
        QFETCH(QString, owner);
        const bool ten_owns = owner == "ten";
        const QString owner_token = ten_owns ? ten_token : alice_token;
        const QString intruder_token = ten_owns ? alice_token : ten_token;
        const std::string path = "/upload/" + key(ten_owns ? ten_id : alice_id, ".uto6");
        const std::string data = bytes(100, 21);
        QCOMPARE(patch(path, owner_token, 0, 100, data.substr(0, 40)), 204);

        QCOMPARE(patch(path, intruder_token, 40, 100, std::string(60, 'x')), 403);
        QCOMPARE(client->Head(path.c_str(), auth(intruder_token))->status, 403);
        QCOMPARE(client->Get(path.c_str())->status, 404);
        QCOMPARE(offset_of(path, owner_token), int64_t(40));
        QCOMPARE(patch(path, owner_token, 40, 100, data.substr(40)), 204);
        QVERIFY(client->Get(path.c_str())->body == data);
    }

    void quota_counts_what_is_stored_data() {
        QTest::addColumn<int>("uploaded");   // bytes of an upload of 60, none when 0
        QTest::addColumn<qint64>("record");  // size of a file record, none when -1
        QTest::addColumn<bool>("named");     // the record names the upload's key
        QTest::addColumn<int>("upload");
        QTest::addColumn<int>("status");
        QTest::newRow("a registered file of 60, then 50") << 0 << qint64(60) << false << 50 << 413;
        QTest::newRow("a registered file of 60, then 40") << 0 << qint64(60) << false << 40 << 204;
        QTest::newRow("an unfinished upload of 60, then 50") << 10 << qint64(-1) << false << 50 << 413;
        QTest::newRow("an unfinished upload of 60, then 40") << 10 << qint64(-1) << false << 40 << 204;
        QTest::newRow("a finished upload of 60 never registered, then 50")
            << 60 << qint64(-1) << false << 50 << 413;
        QTest::newRow("a finished upload registered under its key, then 40")
            << 60 << qint64(60) << true << 40 << 204;
        QTest::newRow("an upload of 60 behind a record of size 0, then 50")
            << 60 << qint64(0) << true << 50 << 413;
        QTest::newRow("a record of the largest size, then 1") << 0 << (qint64(1) << 40) << false << 1 << 413;
    }

    void quota_counts_what_is_stored() {
        QFETCH(int, uploaded);
        QFETCH(qint64, record);
        QFETCH(bool, named);
        QFETCH(int, upload);
        QFETCH(int, status);
        const Account account = fresh({"--quota", "100"});
        QVERIFY(!account.token.isEmpty());
        const std::string first = "/upload/" + key(account.id, ".uto6");
        if (uploaded > 0)
            QCOMPARE(patch(first, account.token, 0, 60, std::string(size_t(uploaded), 'u')), 204);
        if (record >= 0)
            QVERIFY(register_file(account.token, record, named ? first.substr(8) : std::string()));
        QCOMPARE(
            patch("/upload/" + key(account.id, ".uto6"), account.token, 0, upload, std::string(upload, 'n')),
            status);
    }

    // Records stored before sizes were bounded can hold any 64-bit size: their
    // sum passes 64 bits, and must count as full rather than wrap to nothing.
    void quota_holds_when_the_sum_does_not_fit() {
        const Account account = fresh({"--quota", "1000"});
        QString first, second;
        QVERIFY(register_file(account.token, 1, {}, &first));
        QVERIFY(register_file(account.token, 1, {}, &second));
        QVERIFY(
            server.execute(QString("UPDATE files SET size = 9223372036854775807 WHERE uuid IN ('%1', '%2')")
                               .arg(first, second)));
        ApiClient api(server.port());
        const ApiReply reply =
            api.post("/api/files/add", QJsonObject{{"files", QJsonArray{}}}, account.token);
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.body.find("\"used_space\":9223372036854775807") != std::string::npos,
                 reply.body.c_str());
        QCOMPARE(patch("/upload/" + key(account.id, ".uto6"), account.token, 0, 1, "x"), 413);
    }

    void chunked_body_stops_at_the_length_data() {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("chunks");
        QTest::newRow("chunks of 30 running past 100") << 30 << 5;
        QTest::newRow("one chunk of 101") << 101 << 1;
        QTest::newRow("many chunks of 1 running past 100") << 1 << 150;
    }

    void chunked_body_stops_at_the_length() {
        QFETCH(int, chunk);
        QFETCH(int, chunks);
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes(100, 5);
        const std::string body = data + std::string(size_t(chunk * chunks), 'y');
        RawConnection connection(server.port());
        connection.send(
            "PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
            alice_token.toStdString() +
            "\r\nUpload-Offset: 0\r\nUpload-Length: 100\r\n"
            "Content-Type: application/offset+octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        char size[16];
        std::snprintf(size, sizeof size, "%x\r\n", chunk);
        // The server may stop taking the body once it is past the length.
        for (int i = 0; i < chunks; ++i)
            if (!connection.send(size + body.substr(size_t(i * chunk), size_t(chunk)) + "\r\n"))
                break;
        connection.send("0\r\n\r\n");
        QCOMPARE(RawConnection::status_of(connection.read_reply()), 413);
        // Read before the status request, which publishes an upload that holds all its bytes.
        const qint64 kept_apart = partial(path).size();
        const int64_t stored = offset_of(path, alice_token);
        QVERIFY2(stored >= 0 && stored <= 100, std::to_string(stored).c_str());
        // (A bucket keeps the last bytes of a file in its last part at once.)
        if (!TestServer::on_bucket())
            QCOMPARE(kept_apart, qint64(stored));
        // Only bytes of the upload were kept: the rest completes it to the right content.
        QCOMPARE(patch(path, alice_token, stored, 100, data.substr(size_t(stored))), 204);
        QVERIFY(client->Get(path.c_str())->body == data);
    }

    void refused_bodies_are_not_read_data() {
        QTest::addColumn<QString>("head");
        QTest::addColumn<int>("status");
        QTest::newRow("upload with an unknown token")
            << "PATCH /upload/<alice-key> HTTP/1.1\r\nAuthorization: Bearer 0badc0de\r\n"
               "Upload-Offset: 0\r\nUpload-Length: 99999999\r\nContent-Type: "
               "application/offset+octet-stream\r\n"
            << 401;
        QTest::newRow("upload to another account's key")
            << "PATCH /upload/<bob-key> HTTP/1.1\r\nAuthorization: Bearer <alice>\r\n"
               "Upload-Offset: 0\r\nUpload-Length: 99999999\r\nContent-Type: "
               "application/offset+octet-stream\r\n"
            << 403;
        QTest::newRow("operation with an unknown token")
            << "POST /api/course/tree HTTP/1.1\r\nAuthorization: Bearer 0badc0de\r\n"
            << 401;
        QTest::newRow("operation with more than 16 MiB") << "POST /api/configs HTTP/1.1\r\n" << 413;
        QTest::newRow("path without a route") << "POST /nowhere HTTP/1.1\r\n" << 404;
        QTest::newRow("method without a route") << "PUT /upload/x HTTP/1.1\r\n" << 404;
        QTest::newRow("download with a body") << "GET /images/x.png HTTP/1.1\r\n" << 400;
    }

    // A body of 50 MiB in chunks: refused without being read whole, and the
    // connection ends instead of taking the rest of the body for requests.
    void refused_bodies_are_not_read() {
        if (TestServer::behind_proxy())
            QSKIP("how the server ends a connection shows only without a proxy");
        QFETCH(QString, head);
        QFETCH(int, status);
        head.replace("<alice-key>", QString::fromStdString(key(alice_id, ".uto6")));
        head.replace("<bob-key>", QString::fromStdString(key(bob_id, ".uto6")));
        head.replace("<alice>", alice_token);
        RawConnection connection(server.port());
        QVERIFY(connection.connected());
        QVERIFY(
            connection.send(head.toStdString() + "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
        const size_t sent = connection.send_chunks(size_t(50) << 20, size_t(64) << 10);
        const std::string reply = connection.read_reply();
        QCOMPARE(RawConnection::status_of(reply), status);
        QVERIFY(connection.closed_by_peer());
        QVERIFY2(sent < (size_t(50) << 20), "the server stopped taking the body");
        QVERIFY(reply.find("EXCEPTION_WHAT") == std::string::npos);
        // The server did not grow by the body.
        const qint64 peak = peak_kib(server.pid());
        QVERIFY2(peak < 120 * 1024, qPrintable(QString::number(peak)));
    }

    void full_disk_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("metadata");  // "<digest>": the data's
        QTest::addColumn<qint64>("room");       // the largest file the server may write
        QTest::addColumn<bool>("chunked");
        const int last_block = (1 << 20) + 5000, later_blocks = 3 << 20;
        const qint64 room = (1 << 20) + 1000;
        QTest::newRow("in the last block, no digest") << last_block << "" << room << false;
        QTest::newRow("in the last block, digest declared") << last_block << "<digest>" << room << false;
        QTest::newRow("before later blocks, no digest") << later_blocks << "" << room << false;
        QTest::newRow("before later blocks, digest following")
            << later_blocks << "sha256-follows" << room << false;
        QTest::newRow("a small body") << 200000 << "" << qint64(100000) << false;
        QTest::newRow("a small body in chunks") << 200000 << "" << qint64(100000) << true;
        QTest::newRow("a body in chunks past a block") << later_blocks << "<digest>" << room << true;
    }

    // Files of a server of its own cannot grow past `room` bytes: a
    // write fails there as on a full disk. The request is refused at once, the
    // offset is what the file holds, and with room again the upload resumes
    // from there to the whole file.
    void full_disk() {
        if (TestServer::on_bucket())
            QSKIP("a full disk is the folder's failure; the bucket's are tested with the bucket store");
        QFETCH(int, size);
        QFETCH(QString, metadata);
        QFETCH(qint64, room);
        QFETCH(bool, chunked);
        const std::string data = bytes(size, 29);
        const std::string digest = sha256_metadata(data);
        if (metadata == "<digest>")
            metadata = QString::fromStdString(digest);
        TestServer full;
        QVERIFY(full.add_account("disk", "d-pass"));
        full.set_file_size_limit(room);
        QVERIFY2(full.start(), qPrintable(full.error()));
        int id = 0;
        const QString token = full.sign_in("disk", "d-pass", &id);
        QVERIFY(!token.isEmpty());
        const std::string path = "/upload/" + key(id, ".uto6");
        {
            RawConnection connection(full.port());
            connection.send(
                "PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                token.toStdString() + "\r\nUpload-Offset: 0\r\nUpload-Length: " + std::to_string(size) +
                (metadata.isEmpty() ? std::string() : "\r\nUpload-Metadata: " + metadata.toStdString()) +
                "\r\nContent-Type: application/offset+octet-stream\r\n" +
                (chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                         : "Content-Length: " + std::to_string(size) + "\r\n\r\n" + data));
            // The server may stop taking chunks once a write failed.
            for (size_t at = 0; chunked && at < data.size(); at += 65536) {
                const std::string piece = data.substr(at, 65536);
                char line[16];
                std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
                if (!connection.send(line + piece + "\r\n") ||
                    (at + 65536 >= data.size() && !connection.send("0\r\n\r\n")))
                    break;
            }
            const std::string reply = connection.read_reply();
            QCOMPARE(RawConnection::status_of(reply), 500);
            QCOMPARE(RawConnection::header_of(reply, "Upload-Offset"), std::to_string(room));
        }
        httplib::Client limited("127.0.0.1", full.port());
        auto head = limited.Head(path.c_str(), auth(token));
        QVERIFY(head);
        QCOMPARE(head->get_header_value("Upload-Offset"), std::to_string(room));
        QCOMPARE(QFileInfo(full.storage_dir() + "/partial" + QString::fromStdString(path)).size(), room);
        QCOMPARE(limited.Get(path.c_str())->status, 404);

        full.stop();
        full.set_file_size_limit(0);
        QVERIFY2(full.start(), qPrintable(full.error()));
        httplib::Client roomy("127.0.0.1", full.port());
        httplib::Headers headers = auth(token);
        headers.emplace("Upload-Offset", std::to_string(room));
        headers.emplace("Upload-Length", std::to_string(size));
        headers.emplace("Upload-Metadata", digest);
        auto rest =
            roomy.Patch(path.c_str(), headers, data.substr(size_t(room)), "application/offset+octet-stream");
        QVERIFY(rest);
        QCOMPARE(rest->status, 204);
        auto got = roomy.Get(path.c_str());
        QCOMPARE(got->status, 200);
        QVERIFY(got->body == data);
    }

    void failed_flush_on_the_way_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("status");
        // Bytes are flushed in steps of 16 MiB while they come; a smaller file only by the final flush.
        QTest::newRow("moved from the socket, past two steps") << (40 << 20) << false << 500;
        QTest::newRow("in chunks, past two steps") << (40 << 20) << true << 500;
        QTest::newRow("within the first step") << (3 << 20) << false << 204;
    }

    // A disk that loses bytes flushed while the upload went on: the upload is
    // refused and not published, though the final flush succeeds.
    void failed_flush_on_the_way() {
        if (TestServer::on_bucket())
            QSKIP("the folder store's flushes");
        QFETCH(int, size);
        QFETCH(bool, chunked);
        QFETCH(int, status);
        const std::string data = bytes(size, 31);
        TestServer failing;
        QVERIFY(failing.add_account("lossy", "l-pass"));
        failing.set_environment("LD_PRELOAD", SYNCLOG_LIBRARY);
        failing.set_environment("UTO_SYNC_FAIL_DATA_IN", failing.storage_dir() + "/partial");
        QVERIFY2(failing.start(), qPrintable(failing.error()));
        int id = 0;
        const QString token = failing.sign_in("lossy", "l-pass", &id);
        QVERIFY(!token.isEmpty());
        const std::string path = "/upload/" + key(id, ".uto6");
        RawConnection connection(failing.port());
        QVERIFY(connection.send("PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                token.toStdString() + "\r\nUpload-Offset: 0\r\nUpload-Length: " +
                                std::to_string(size) + "\r\nUpload-Metadata: " + sha256_metadata(data) +
                                "\r\nContent-Type: application/offset+octet-stream\r\n" +
                                (chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                         : "Content-Length: " + std::to_string(size) + "\r\n\r\n" + data)));
        for (size_t at = 0; chunked && at < data.size(); at += 1 << 20) {
            char line[16];
            std::snprintf(line, sizeof line, "%x\r\n", 1 << 20);
            QVERIFY(connection.send(line + data.substr(at, 1 << 20) + "\r\n"));
        }
        QVERIFY(!chunked || connection.send("0\r\n\r\n"));
        QCOMPARE(RawConnection::status_of(connection.read_reply()), status);
        httplib::Client client("127.0.0.1", failing.port());
        QCOMPARE(client.Get(path.c_str())->status, status == 204 ? 200 : 404);
    }

    void refused_body_before_a_pipelined_request_data() {
        QTest::addColumn<QString>("head");
        QTest::addColumn<int>("body");  // bytes
        QTest::addColumn<int>("status");
        const QString unknown_upload =
            "PATCH /upload/<alice-key> HTTP/1.1\r\nAuthorization: Bearer 0badc0de\r\n"
            "Upload-Offset: 0\r\nUpload-Length: 999999\r\nContent-Type: application/offset+octet-stream\r\n";
        QTest::newRow("short body of an upload with an unknown token") << unknown_upload << 1000 << 401;
        QTest::newRow("long body of an upload with an unknown token") << unknown_upload << (256 << 10) << 401;
        QTest::newRow("long body of an operation with an unknown token")
            << "POST /api/course/tree HTTP/1.1\r\nAuthorization: Bearer 0badc0de\r\n"
            << (256 << 10) << 401;
        QTest::newRow("long body of a path without a route") << "POST /nowhere HTTP/1.1\r\n"
                                                             << (256 << 10) << 404;
        QTest::newRow("long body of a deletion")
            << "DELETE /upload/<alice-key> HTTP/1.1\r\nAuthorization: Bearer <alice>\r\n"
            << (256 << 10) << 204;
    }

    // A refused request's body, made of requests, then one more request on the
    // same connection. A short body is read and dropped: the next request is
    // answered. A long one is not read whole: the connection ends after the one
    // reply, even with the next request already sent, or the rest of the body
    // would be answered as requests of its own.
    void refused_body_before_a_pipelined_request() {
        if (TestServer::behind_proxy())
            QSKIP("how the server ends a connection shows only without a proxy");
        QFETCH(QString, head);
        QFETCH(int, body);
        QFETCH(int, status);
        static std::string picture;
        if (picture.empty()) {
            picture = "/images/" + key(alice_id, ".png");
            QCOMPARE(patch(picture, alice_token, 0, 3, "abc"), 204);
        }
        head.replace("<alice-key>", QString::fromStdString(key(alice_id, ".uto6")));
        head.replace("<alice>", alice_token);
        const std::string smuggled = "GET /images/smuggled.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::string content;
        while (content.size() < size_t(body)) content += smuggled;
        content.resize(size_t(body));
        const std::string next_request = "GET " + picture + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const bool dropped = size_t(body) <= 1000;
        RawConnection connection(server.port());
        QVERIFY(connection.connected());
        // The server takes no request from bytes that came along with the last one
        // (the HTTP library waits for the socket): a kept connection gets the next one apart.
        connection.send(head.toStdString() + "Host: 127.0.0.1\r\nContent-Length: " + std::to_string(body) +
                        "\r\n\r\n" + content + (dropped ? std::string() : next_request));
        QCOMPARE(RawConnection::status_of(connection.read_reply()), status);
        if (dropped) {
            QVERIFY(connection.send(next_request));
            const std::string next = connection.read_reply();
            QCOMPARE(RawConnection::status_of(next), 200);
            QCOMPARE(next.substr(next.size() - 3), std::string("abc"));
        } else {
            const std::string next = connection.read_reply();
            QVERIFY2(next.empty(), next.substr(0, 40).c_str());
            QVERIFY(connection.closed_by_peer());
        }
    }

    void deleting_a_key_being_written_data() {
        QTest::addColumn<bool>("record");  // through the deletion of the file record naming it
        QTest::newRow("DELETE") << false;
        QTest::newRow("deleting the record that names it") << true;
    }

    // While a request writes a key, its bytes are neither deleted nor freed:
    // the write completes and publishes the whole file.
    void deleting_a_key_being_written() {
        QFETCH(bool, record);
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        // A long body is stored as it comes; in a bucket, a whole part as soon as it has come.
        const int block = TestServer::on_bucket() ? 8 * kMiB : kMiB;
        const int64_t stored_while_writing = TestServer::on_bucket() ? block : block + 100;
        const std::string data = bytes(block + 5000, 23);
        QString course;
        if (record)
            QVERIFY(register_file(alice_token, qint64(data.size()), path.substr(8), nullptr, &course));
        RawConnection connection(server.port());
        QVERIFY(connection.send("PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                alice_token.toStdString() +
                                "\r\nUpload-Offset: 0\r\nUpload-Length: " + std::to_string(data.size()) +
                                "\r\nContent-Type: application/offset+octet-stream\r\nContent-Length: " +
                                std::to_string(data.size()) + "\r\n\r\n" + data.substr(0, block + 100)));
        // The write is under way.
        QTRY_COMPARE_WITH_TIMEOUT(offset_of(path, alice_token), stored_while_writing, 10000);
        if (record) {
            ApiClient api(server.port());
            QCOMPARE(
                api.post("/api/course/delete_ex", QJsonObject{{"course_uuid", course}}, alice_token).status,
                200);
        } else {
            QCOMPARE(client->Delete(path.c_str(), auth(alice_token))->status, 409);
        }
        QVERIFY(connection.send(data.substr(block + 100)));
        QCOMPARE(RawConnection::status_of(connection.read_reply()), 204);
        auto got = client->Get(path.c_str());
        QCOMPARE(got->status, 200);
        QVERIFY(got->body == data);
    }

    void one_connection_serves_many_requests() {
        const std::string path = "/images/" + key(alice_id, ".png");
        QCOMPARE(patch(path, alice_token, 0, 3, "abc"), 204);
        RawConnection connection(server.port());
        // Twenty requests: the server closes a connection after twenty.
        for (int i = 0; i < 20; ++i) {
            QVERIFY2(connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                     std::to_string(i).c_str());
            const std::string reply = connection.read_reply();
            QCOMPARE(RawConnection::status_of(reply), 200);
            QCOMPARE(reply.substr(reply.size() - 3), std::string("abc"));
        }
        // Bursts of clients wait in the listen queue instead of being turned away.
        QProcess ss;
        ss.start("ss", {"-ltnH", QString("sport = :%1").arg(server.port())});
        if (!ss.waitForFinished(10000) || ss.exitCode() != 0)
            QSKIP("ss cannot show the listen queue");
        const QStringList fields = QString::fromLatin1(ss.readAllStandardOutput()).simplified().split(' ');
        QVERIFY2(fields.size() > 2 && fields[2].toInt() >= 128, qPrintable(fields.join(' ')));
    }

    void deleting_records_frees_their_uploads() {
        ApiClient api(server.port());
        const Account owner = fresh({"--quota", "1000"});
        const std::string path = "/upload/" + key(owner.id, ".uto6");
        const std::string upload_key = path.substr(8);
        QCOMPARE(patch(path, owner.token, 0, 300, std::string(300, 'd')), 204);
        QString first, second, second_course, foreign;
        QVERIFY(register_file(owner.token, 300, upload_key, &first));
        QVERIFY(register_file(owner.token, 300, upload_key, &second, &second_course));
        QCOMPARE(used_space(owner.token), qint64(300));

        // Another account's record naming the key, deleted: the owner's file stays.
        QVERIFY(register_file(bob_token, 300, upload_key, &foreign));
        QCOMPARE(api.post("/api/course/delete_ex", QJsonObject{{"uuid", foreign}}, bob_token).status, 200);
        QCOMPARE(client->Get(path.c_str())->status, 200);
        // One of two records naming the key goes: the file stays.
        QCOMPARE(api.post("/api/course/delete_ex", QJsonObject{{"uuid", first}}, owner.token).status, 200);
        QCOMPARE(client->Get(path.c_str())->status, 200);
        QCOMPARE(used_space(owner.token), qint64(300));
        // The last record goes with its course: so do the stored bytes and their space.
        const ApiReply last =
            api.post("/api/course/delete_ex", QJsonObject{{"course_uuid", second_course}}, owner.token);
        QCOMPARE(last.status, 200);
        QCOMPARE(qint64(last.data()["used_space"].toDouble()), qint64(0));
        QCOMPARE(client->Get(path.c_str())->status, 404);
        QCOMPARE(offset_of(path, owner.token), int64_t(0));
        QVERIFY(server.stored("upload/" + QString::fromStdString(upload_key)).isNull());
    }

    // The last request's bytes are kept but the upload is not recorded as
    // published (the database refuses, as one that goes away under the request
    // does): no status then tells the whole offset, which the client takes
    // for a file on the server, before the upload is published; the next
    // status request publishes it once it can.
    void upload_left_unpublished_is_published_before_its_offset_is_told() {
        const std::string name = key(alice_id, ".uto6");
        const std::string path = "/upload/" + name;
        const QString held = QString::fromStdString(name);
        const QString refuse =
            TestServer::on_postgresql()
                ? QString("ALTER TABLE uploads ADD CONSTRAINT held_back CHECK (complete = 0 OR key <> '%1')")
                      .arg(held)
                : QString(
                      "CREATE TRIGGER held_back BEFORE UPDATE OF complete ON uploads WHEN NEW.key = '%1' AND "
                      "NEW.complete = 1 BEGIN SELECT RAISE(ABORT, 'held back'); END")
                      .arg(held);
        QVERIFY2(server.execute(refuse), qPrintable(server.error()));
        const std::string data = bytes(3 * kMiB + 5, 61);
        QCOMPARE(patch(path, alice_token, 0, data.size(), data, nullptr, sha256_metadata(data)), 500);
        auto head = client->Head(path.c_str(), auth(alice_token));
        QVERIFY(head);
        QCOMPARE(head->status, 500);

        QVERIFY(server.execute(TestServer::on_postgresql() ? "ALTER TABLE uploads DROP CONSTRAINT held_back"
                                                           : "DROP TRIGGER held_back"));
        QCOMPARE(offset_of(path, alice_token), int64_t(data.size()));
        auto got = client->Get(path.c_str());
        QVERIFY(got && got->status == 200 && got->body == data);
    }

    void downloads_never_leave_storage() {
        for (const char* p :
             {"/upload/..%2Fserver.sqlite", "/upload/..%2F..%2Fserver.sqlite", "/images/%2E%2E%2Fx"}) {
            auto res = client->Get(p);
            QVERIFY2(res && (res->status == 400 || res->status == 404), p);
            QVERIFY(res->body.find("SQLite") == std::string::npos);
        }
    }

    void range_downloads_data() {
        QTest::addColumn<int>("size");  // of the file
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 1000 << "" << 200 << 0 << 1000;
        QTest::newRow("head") << 1000 << "bytes=0-99" << 206 << 0 << 100;
        QTest::newRow("middle") << 1000 << "bytes=500-500" << 206 << 500 << 1;
        QTest::newRow("open end") << 1000 << "bytes=900-" << 206 << 900 << 100;
        QTest::newRow("suffix") << 1000 << "bytes=-10" << 206 << 990 << 10;
        QTest::newRow("end past size") << 1000 << "bytes=990-5000" << 206 << 990 << 10;
        QTest::newRow("resume like a .part file") << 1000 << "bytes=1000-" << 416 << 0 << 0;
        QTest::newRow("far past the end") << 1000 << "bytes=5000-6000" << 416 << 0 << 0;
        QTest::newRow("empty suffix") << 1000 << "bytes=-0" << 416 << 0 << 0;
        QTest::newRow("no numbers") << 1000 << "bytes=-" << 416 << 0 << 0;
        QTest::newRow("several ranges: the whole file") << 1000 << "bytes=0-0,2-3" << 200 << 0 << 1000;
        // Refused by the HTTP layer before the file is looked at: no Content-Range.
        QTest::newRow("first after last") << 1000 << "bytes=5-3" << 416 << -1 << 0;
        QTest::newRow("not a number") << 1000 << "bytes=abc" << 416 << -1 << 0;
        QTest::newRow("another unit") << 1000 << "items=0-3" << 416 << -1 << 0;
        QTest::newRow("number too long") << 1000 << "bytes=99999999999999999999-" << 416 << -1 << 0;
        // A long file is sent by the kernel from the stored file: odd offsets, the
        // length at which that starts and one byte short of it, the last byte.
        const int large = kMiB + 3;
        QTest::newRow("long: none") << large << "" << 200 << 0 << large;
        QTest::newRow("long: odd start to the end")
            << large << "bytes=12345-" << 206 << 12345 << large - 12345;
        QTest::newRow("long: odd start and end") << large << "bytes=1-300001" << 206 << 1 << 300001;
        QTest::newRow("long: the length sent by the kernel")
            << large << "bytes=7-262150" << 206 << 7 << 262144;
        QTest::newRow("long: one byte short of it") << large << "bytes=7-262149" << 206 << 7 << 262143;
        QTest::newRow("long: suffix") << large << "bytes=-300000" << 206 << large - 300000 << 300000;
        QTest::newRow("long: end past size")
            << large << "bytes=700001-99999999" << 206 << 700001 << large - 700001;
        QTest::newRow("long: the last byte") << large << "bytes=1048578-" << 206 << large - 1 << 1;
    }

    void range_downloads() {
        QFETCH(int, size);
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(int, first);
        QFETCH(int, count);
        static std::map<int, std::string> paths;
        const std::string data = bytes(size, 3);
        std::string& path = paths[size];
        if (path.empty()) {
            path = "/images/" + key(alice_id, ".png");
            QCOMPARE(patch(path, alice_token, 0, data.size(), data), 204);
        }
        httplib::Headers headers;
        if (!range.isEmpty())
            headers.emplace("Range", range.toStdString());
        // Twice on one connection: the reply's length must be exactly its body's.
        httplib::Client kept("127.0.0.1", server.port());
        kept.set_keep_alive(true);
        for (int round = 0; round < 2; ++round) {
            auto res = kept.Get(path.c_str(), headers);
            QVERIFY(res);
            QCOMPARE(res->status, status);
            if (status == 416) {
                QCOMPARE(res->get_header_value("Content-Range"),
                         first < 0 ? std::string() : "bytes */" + std::to_string(size));
                continue;
            }
            QVERIFY(res->body == data.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
            QCOMPARE(res->get_header_value("Content-Length"), std::to_string(count));
            if (status == 206)
                QCOMPARE(res->get_header_value("Content-Range"), "bytes " + std::to_string(first) + "-" +
                                                                     std::to_string(first + count - 1) + "/" +
                                                                     std::to_string(size));
            QCOMPARE(res->get_header_value("Content-Type"), std::string("image/png"));
        }
    }

    // A bucket keeps whole parts of 8 MiB in a multipart upload and the bytes
    // after them in a tail object: requests cut anywhere, also inside a part
    // and mid-body, resume exactly and end in the declared file.
    void bucket_parts_resume_anywhere_data() {
        QTest::addColumn<QList<int>>("cuts");  // offsets where one request ends and the next starts
        QTest::addColumn<int>("interrupted");  // a request cut mid-body ends here (0: none)
        QTest::newRow("inside the first part") << QList<int>{3 * kMiB} << 0;
        QTest::newRow("at a part's end") << QList<int>{8 * kMiB} << 0;
        QTest::newRow("tail carried across two parts")
            << QList<int>{5 * kMiB + 1, 13 * kMiB + 7, 16 * kMiB + 1} << 0;
        QTest::newRow("a request cut past a part") << QList<int>{} << 9 * kMiB + 100;
    }

    void bucket_parts_resume_anywhere() {
        if (!TestServer::on_bucket())
            QSKIP("the bucket store only");
        QFETCH(QList<int>, cuts);
        QFETCH(int, interrupted);
        if (interrupted && TestServer::behind_proxy())
            QSKIP("a proxy passes on the bytes of a cut request in its own time");
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes(17 * kMiB + 5, 41);
        const std::string metadata = sha256_metadata(data);
        int64_t at = 0;
        if (interrupted) {
            QVERIFY(interrupted_patch(server.port(), path, alice_token.toStdString(), 0, data.size(), data,
                                      size_t(interrupted), metadata));
            QTRY_COMPARE_WITH_TIMEOUT(offset_of(path, alice_token), int64_t(interrupted), 20000);
            at = interrupted;
        }
        for (int cut : cuts) {
            std::string offset;
            QCOMPARE(patch(path, alice_token, at, data.size(), data.substr(size_t(at), size_t(cut - at)),
                           &offset, metadata),
                     204);
            QCOMPARE(offset, std::to_string(cut));
            QCOMPARE(offset_of(path, alice_token), int64_t(cut));
            QCOMPARE(client->Get(path.c_str())->status, 404);
            at = cut;
        }
        // A cut request's claim on the key lasts until the server has seen it
        // end: "in progress" meanwhile. Sent once per try (a second copy of a
        // request that went through is refused).
        int status = 0;
        for (QDeadlineTimer deadline(10000);
             (status = patch(path, alice_token, at, data.size(), data.substr(size_t(at)), nullptr,
                             metadata)) == 409 &&
             !deadline.hasExpired();)
            QThread::msleep(100);
        QCOMPARE(status, 204);
        QVERIFY(server.stored(QString::fromStdString(path.substr(1))) == QByteArray::fromStdString(data));
        QVERIFY(partial(path).isNull());
        auto range = client->Get(path.c_str(), {{"Range", "bytes=8388600-8388615"}});
        QCOMPARE(range->status, 206);
        QVERIFY(range->body == data.substr(8388600, 16));
    }

    // The bytes that reach the bucket are checked against the declared digest
    // carried along the parts: a wrong one leaves nothing behind.
    void bucket_refuses_a_mismatched_file() {
        if (!TestServer::on_bucket())
            QSKIP("the bucket store only");
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes(9 * kMiB, 43);
        const std::string metadata = sha256_metadata(data + "x");
        QCOMPARE(patch(path, alice_token, 0, data.size(), data.substr(0, kMiB), nullptr, metadata), 204);
        QCOMPARE(patch(path, alice_token, kMiB, data.size(), data.substr(kMiB), nullptr, metadata), 460);
        QCOMPARE(offset_of(path, alice_token), int64_t(0));
        QVERIFY(server.stored(QString::fromStdString(path.substr(1))).isNull());
        QVERIFY(partial(path).isNull());
        // The part that went to the bucket went with its upload.
        QStringList open;
        QVERIFY(server.bucket()->open_uploads(server.bucket_prefix() + QString::fromStdString(path), open));
        QCOMPARE(open, QStringList());
    }

    // The bucket stops answering: a request fails with 503 and the offset
    // stays; downloads fail the same way; with the bucket back all resumes.
    void bucket_unreachable() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        // A bucket of its own, stopped below: its port then refuses connections.
        auto own = std::make_shared<CephStore>();
        QString error;
        QVERIFY2(own->start(error), qPrintable(error));
        TestServer cut_off;
        cut_off.use_bucket(own);
        QVERIFY(cut_off.add_account("far", "f-pass"));
        QVERIFY2(cut_off.start(), qPrintable(cut_off.error()));
        int id = 0;
        const QString token = cut_off.sign_in("far", "f-pass", &id);
        httplib::Client far("127.0.0.1", cut_off.port());
        far.set_read_timeout(60);
        far.set_write_timeout(60);
        const std::string stored = "/images/" + std::to_string(id) + "-a.png";
        const std::string path = "/upload/" + std::to_string(id) + "-b.uto6";
        auto send = [&](const std::string& where, int64_t offset, int64_t length, const std::string& body) {
            httplib::Headers headers = auth(token);
            headers.emplace("Upload-Offset", std::to_string(offset));
            headers.emplace("Upload-Length", std::to_string(length));
            auto res = far.Patch(where.c_str(), headers, body, "application/offset+octet-stream");
            return res ? res->status : -1;
        };
        const std::string data = bytes(9 * kMiB, 47);
        QCOMPARE(send(stored, 0, 5, "fives"), 204);
        QCOMPARE(send(path, 0, data.size(), data.substr(0, 100)), 204);

        own->stop();
        QCOMPARE(send(path, 100, data.size(), data.substr(100, 1000)), 503);
        auto head = far.Head(path.c_str(), auth(token));
        QCOMPARE(head->get_header_value("Upload-Offset"), std::string("100"));
        QCOMPARE(far.Get(stored.c_str())->status, 503);
        QCOMPARE(send(path + "x", 0, 10, "0123456789"), 503);
    }

    // The bucket joins the parts but its answer is lost: the server finds the
    // object it asked for (the ETag of exactly its parts) and publishes it.
    void bucket_lost_completion_reply() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        const std::string name = "upload/1-lost.uto6";
        Relayed lossy;
        QVERIFY2(relayed(lossy, FaultyRelay::Fault::drop, "POST", name, "?uploadId="),
                 qPrintable(lossy.server.error()));
        const std::string data = bytes(9 * kMiB + 3, 53);
        httplib::Headers headers = auth(lossy.token);
        headers.emplace("Upload-Offset", "0");
        headers.emplace("Upload-Length", std::to_string(data.size()));
        headers.emplace("Upload-Metadata", sha256_metadata(data));
        auto res = lossy.client->Patch(("/" + name).c_str(), headers, data, "application/offset+octet-stream");
        QVERIFY(res);
        QCOMPARE(res->status, 204);
        QVERIFY(lossy.relay->struck());
        QVERIFY(lossy.get(name) == data);
    }

    // The completion's answer is lost before the bucket joined anything, and
    // an older object as long as the file stands under its name: it is not
    // taken as this upload (its ETag is not that of these parts); the next
    // try joins the parts over it.
    void bucket_lost_completion_finds_an_older_object() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        const std::string name = "upload/1-older.uto6";
        Relayed lossy;
        QVERIFY2(relayed(lossy, FaultyRelay::Fault::cut, "POST", name, "?uploadId=", 20),
                 qPrintable(lossy.server.error()));
        const std::string data = bytes(9 * kMiB + 3, 67);
        const QByteArray older = QByteArray::fromStdString(bytes(9 * kMiB + 3, 71));
        QVERIFY(server.bucket()->put_multipart(lossy.server.bucket_prefix() + "/" + name.c_str(), older));
        QCOMPARE(lossy.patch(name, 0, data, data.size()), 503);
        QVERIFY(lossy.relay->struck());
        QCOMPARE(lossy.patch(name, data.size(), "", data.size()), 204);
        QVERIFY(lossy.get(name) == data);
    }

    // The bucket answers the completion 200 but joins nothing: with an error
    // in its body (S3 may fail a completion after its status line), or naming
    // an object that is not these parts. The upload is not published; asked
    // again, it is.
    void bucket_completion_answer_not_the_upload_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("error in the body") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError"
                                              "</Code><Message>We encountered an internal error. Please try again."
                                              "</Message></Error>";
        QTest::newRow("another object named")
            << "<CompleteMultipartUploadResult><Key>x</Key><ETag>&quot;0123456789abcdef0123456789abcdef-2&quot;"
               "</ETag></CompleteMultipartUploadResult>";
    }
    void bucket_completion_answer_not_the_upload() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        QFETCH(QString, answer);
        const std::string name = "upload/1-erred.uto6";
        const std::string body = answer.toStdString();
        Relayed erring;
        QVERIFY2(relayed(erring, FaultyRelay::Fault::answer, "POST", name, "?uploadId=", 0,
                         "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body),
                 qPrintable(erring.server.error()));
        const std::string data = bytes(9 * kMiB + 3, 73);
        QCOMPARE(erring.patch(name, 0, data, data.size()), 503);
        QVERIFY(erring.relay->struck());
        QVERIFY(erring.get(name).empty());
        QCOMPARE(erring.patch(name, data.size(), "", data.size()), 204);
        QVERIFY(erring.get(name) == data);
    }

    // The bucket answers the first part late, after the parts sent beside
    // it: the parts are recorded in their order all the same, and the file
    // is joined from them as it was sent.
    void bucket_parts_answered_out_of_order() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        const std::string name = "upload/1-late.uto6";
        Relayed late;
        QVERIFY2(relayed(late, FaultyRelay::Fault::delay, "PUT", name, "?partNumber=1&", 1500),
                 qPrintable(late.server.error()));
        const std::string data = bytes(30 * kMiB + 7, 83);
        QCOMPARE(late.patch(name, 0, data, data.size()), 204);
        QVERIFY(late.relay->struck());
        QVERIFY(late.get(name) == data);
        // The store logs a request when it has answered it: part 2 before part 1.
        const QString log = server.bucket()->log();
        const QString object = QRegularExpression::escape(late.server.bucket_prefix() + "/" + name.c_str());
        const auto at = [&](int number) {
            return log.indexOf(QRegularExpression("\"PUT /[^ ]*" + object + "\\?partNumber=" +
                                                  QString::number(number) + "&"));
        };
        QVERIFY(at(1) >= 0 && at(2) >= 0);
        QVERIFY(at(2) < at(1));
    }

    // Uploads that come at once to a slow bucket share the instance's parts on
    // their way: never more than two at once, however many uploads, so the
    // instance holds the part each fills and two more, not three for each.
    void bucket_parts_on_the_way_are_shared() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        Relayed slow;
        QVERIFY2(relayed(slow, FaultyRelay::Fault::slow, "PUT", "upload/", "", 400),
                 qPrintable(slow.server.error()));
        const int uploads = 4;
        // Three whole parts, each handed over as it fills (a last part shorter than a
        // whole one goes out from the request's own memory as the request ends).
        const std::string data = bytes(3 * 8 * kMiB, 71);
        std::vector<int> statuses(uploads, -1);
        std::vector<std::thread> clients;
        for (int i = 0; i < uploads; ++i)
            clients.emplace_back([&, i] {
                httplib::Client client("127.0.0.1", slow.server.port());
                client.set_read_timeout(60);
                client.set_write_timeout(60);
                httplib::Headers headers{{"Authorization", "Bearer " + slow.token.toStdString()},
                                         {"Upload-Offset", "0"},
                                         {"Upload-Length", std::to_string(data.size())},
                                         {"Upload-Metadata", sha256_metadata(data)}};
                auto res = client.Patch(("/upload/1-shared" + std::to_string(i) + ".uto6").c_str(), headers,
                                        data, "application/offset+octet-stream");
                statuses[i] = res ? res->status : -1;
            });
        for (std::thread& client : clients) client.join();
        for (int i = 0; i < uploads; ++i) {
            QCOMPARE(statuses[i], 204);
            QVERIFY(slow.get("upload/1-shared" + std::to_string(i) + ".uto6") == data);
        }
        QCOMPARE(slow.relay->most_at_once(), 2);  // side by side, and no more
        // Four uploads filling a part each and two on their way, beside the
        // server's own 20 MiB or so: 72 MiB. Two on their way for each upload
        // would add 48.
        const qint64 peak = peak_kib(slow.server.pid());
        QVERIFY2(peak < 88 * 1024, qPrintable(QString::number(peak)));
    }

    // The bucket sends less of an unfinished upload's tail than was asked for
    // (a well-formed shorter answer): the next request is refused rather than
    // built on the short tail, and sent again it completes the file.
    void bucket_short_tail_read() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        const std::string name = "upload/1-short.uto6";
        Relayed shortening;
        QVERIFY2(relayed(shortening, FaultyRelay::Fault::shorten, "GET", "partial/" + name, " ", 1000),
                 qPrintable(shortening.server.error()));
        const std::string data = bytes(20 * kMiB + 5, 79);
        const int64_t first = 9 * kMiB;  // a part in the bucket and a tail of 1 MiB
        QCOMPARE(shortening.patch(name, 0, data.substr(0, first), data.size()), 204);
        // Refused before its body is read: a short one, so that the answer comes back.
        QCOMPARE(shortening.patch(name, first, data.substr(first, 100), data.size()), 503);
        QVERIFY(shortening.relay->struck());
        QCOMPARE(shortening.patch(name, first, data.substr(first), data.size()), 204);
        QVERIFY(shortening.get(name) == data);
    }

    // An instance killed mid-upload: the parts it recorded stay, the next
    // instance resumes from them, and the stored object is the file.
    void bucket_instance_killed_mid_upload() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes(20 * kMiB + 11, 59);
        const std::string metadata = sha256_metadata(data);
        {
            RawConnection connection(server.port());
            QVERIFY(connection.send("PATCH " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                    alice_token.toStdString() + "\r\nUpload-Offset: 0\r\nUpload-Length: " +
                                    std::to_string(data.size()) + "\r\nUpload-Metadata: " + metadata +
                                    "\r\nContent-Type: application/offset+octet-stream\r\nContent-Length: " +
                                    std::to_string(data.size()) + "\r\n\r\n" + data.substr(0, 17 * kMiB)));
            QTRY_VERIFY_WITH_TIMEOUT(offset_of(path, alice_token) >= 16 * kMiB, 30000);
            ::kill(static_cast<pid_t>(server.pid()), SIGKILL);
            server.stop();
        }
        restart();
        const int64_t resumed = offset_of(path, alice_token);
        QCOMPARE(resumed, int64_t(16 * kMiB));
        QCOMPARE(
            patch(path, alice_token, resumed, data.size(), data.substr(size_t(resumed)), nullptr, metadata),
            204);
        QVERIFY(server.stored(QString::fromStdString(path.substr(1))) == QByteArray::fromStdString(data));
    }

    // What housekeeping can no longer reach (an instance gone for good with
    // an upload half sent) the bucket's lifecycle rules remove, as
    // docs/deploy.md sets them: the open multipart upload is aborted and the
    // tail object expires. A lifecycle day lasts 5 s in this store.
    void bucket_lifecycle_rules_remove_abandoned_uploads() {
        if (!TestServer::on_bucket() || TestServer::behind_proxy())
            QSKIP("the bucket store of one instance only");
        auto own = std::make_shared<CephStore>();
        QString error;
        QVERIFY2(own->start(error, 5), qPrintable(error));
        TestServer abandoned;
        abandoned.use_bucket(own);
        const QString prefix = abandoned.bucket_prefix();
        const QString rules =
            "<LifecycleConfiguration>"
            "<Rule><ID>abandoned-uploads</ID><Filter><Prefix>%1/</Prefix></Filter><Status>Enabled</Status>"
            "<AbortIncompleteMultipartUpload><DaysAfterInitiation>1</DaysAfterInitiation>"
            "</AbortIncompleteMultipartUpload></Rule>"
            "<Rule><ID>abandoned-tails</ID><Filter><Prefix>%1/partial/</Prefix></Filter><Status>Enabled</Status>"
            "<Expiration><Days>1</Days></Expiration></Rule></LifecycleConfiguration>";
        QVERIFY(own->set_lifecycle(rules.arg(prefix).toUtf8()));
        QVERIFY(abandoned.add_account("gone", "g-pass"));
        QVERIFY2(abandoned.start(), qPrintable(abandoned.error()));
        int id = 0;
        const QString token = abandoned.sign_in("gone", "g-pass", &id);
        httplib::Client near("127.0.0.1", abandoned.port());
        near.set_read_timeout(60);
        near.set_write_timeout(60);
        const std::string path = "/upload/" + key(id, ".uto6");
        const std::string data = bytes(20 * kMiB, 61);
        httplib::Headers headers = auth(token);
        headers.emplace("Upload-Offset", "0");
        headers.emplace("Upload-Length", std::to_string(data.size()));
        auto res = near.Patch(path.c_str(), headers, data.substr(0, 9 * kMiB), "application/offset+octet-stream");
        QVERIFY(res);
        QCOMPARE(res->status, 204);
        abandoned.stop();
        QStringList open;
        QVERIFY(own->open_uploads(prefix + "/", open));
        QCOMPARE(open, QStringList(prefix + path.c_str()));
        const QString tail = prefix + "/partial" + path.c_str();
        QCOMPARE(own->object(tail).size(), kMiB);
        QTRY_VERIFY_WITH_TIMEOUT(own->open_uploads(prefix + "/", open) && open.isEmpty(), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(own->object(tail).isNull(), 90000);
    }

    // Last: it restarts the server. Unfinished uploads idle past the age, and
    // finished ones that no file record names as long (a client that stopped
    // before it registered them), are removed and no longer counted; a
    // finished upload a record names stays however old.
    void housekeeping_removes_idle_unfinished_uploads() {
        const std::string old_unfinished = "/upload/" + key(alice_id, ".uto6");
        const std::string recent_unfinished = "/upload/" + key(alice_id, ".uto6");
        const std::string old_named = "/images/" + key(alice_id, ".png");
        const std::string old_unnamed = "/upload/" + key(alice_id, ".uto6");
        const std::string recent_unnamed = "/upload/" + key(alice_id, ".uto6");
        QCOMPARE(patch(old_unfinished, alice_token, 0, 100, std::string(10, 'o')), 204);
        QCOMPARE(patch(recent_unfinished, alice_token, 0, 100, std::string(10, 'r')), 204);
        QCOMPARE(patch(old_named, alice_token, 0, 5, "fives"), 204);
        QVERIFY(register_file(alice_token, 5, old_named.substr(8)));
        QCOMPARE(patch(old_unnamed, alice_token, 0, 7, "orphans"), 204);
        QCOMPARE(patch(recent_unnamed, alice_token, 0, 6, "orphan"), 204);
        auto age = [this](const std::string& path, int hours) {
            return server.execute(QString("UPDATE uploads SET touched_at = %1 - %2 * 3600 WHERE key = '%3'")
                                      .arg(TestServer::now_sql())
                                      .arg(hours)
                                      .arg(QString::fromStdString(path.substr(path.find('/', 1) + 1))));
        };
        QVERIFY(age(old_unfinished, 24 * 7 + 1));
        QVERIFY(age(recent_unfinished, 24 * 7 - 1));
        QVERIFY(age(old_named, 24 * 30));
        QVERIFY(age(old_unnamed, 24 * 7 + 1));
        QVERIFY(age(recent_unnamed, 24 * 7 - 1));
        const qint64 before = used_space(alice_token);

        restart();  // the default age: seven days
        QCOMPARE(offset_of(old_unfinished, alice_token), int64_t(0));
        QVERIFY(partial(old_unfinished).isNull());
        QCOMPARE(client->Get(old_unnamed.c_str())->status, 404);
        QVERIFY(server.stored(QString::fromStdString(old_unnamed.substr(1))).isNull());
        QCOMPARE(used_space(alice_token), before - 100 - 7);
        QCOMPARE(offset_of(recent_unfinished, alice_token), int64_t(10));
        QCOMPARE(client->Get(recent_unnamed.c_str())->body, std::string("orphan"));
        QCOMPARE(client->Get(old_named.c_str())->body, std::string("fives"));

        restart({"--upload-expiry-hours", "24"});
        QCOMPARE(offset_of(recent_unfinished, alice_token), int64_t(0));
        QVERIFY(partial(recent_unfinished).isNull());
        QCOMPARE(client->Get(recent_unnamed.c_str())->status, 404);
        QCOMPARE(used_space(alice_token), before - 100 - 7 - 100 - 6);
        QCOMPARE(client->Get(old_named.c_str())->body, std::string("fives"));
        // A removed upload starts again from nothing.
        QCOMPARE(patch(recent_unfinished, alice_token, 0, 3, "new"), 204);
        QCOMPARE(client->Get(recent_unfinished.c_str())->body, std::string("new"));
    }
};

QTEST_GUILESS_MAIN(TestFileServer)
#include "tst_fileserver.moc"
