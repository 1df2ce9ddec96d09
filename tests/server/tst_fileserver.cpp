// The bandwidth file server: resumable uploads, access rights, keys, Range downloads.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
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
                       int64_t length, const std::string& remainder, size_t sent) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    std::string request =
        "PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nUpload-Offset: " + std::to_string(offset) + "\r\nUpload-Length: " + std::to_string(length) +
        "\r\nContent-Type: application/offset+octet-stream\r\n" +
        "Content-Length: " + std::to_string(remainder.size()) + "\r\n\r\n" + remainder.substr(0, sent);
    const bool ok =
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    ::close(fd);
    return ok;
}

}  // namespace

class TestFileServer : public QObject {
    Q_OBJECT

    TestServer server;
    std::unique_ptr<httplib::Client> client;
    QString alice_token, bob_token;
    int alice_id = 0, bob_id = 0;

    httplib::Headers auth(const QString& token) {
        return {{"Authorization", "Bearer " + token.toStdString()}};
    }

    int64_t offset_of(const std::string& path, const QString& token) {
        auto res = client->Head(path.c_str(), auth(token));
        return res && res->status == 200 ? std::stoll(res->get_header_value("Upload-Offset")) : -1;
    }

    int patch(const std::string& path, const QString& token, int64_t offset, int64_t length,
              const std::string& body, std::string* offset_out = nullptr) {
        httplib::Headers headers = auth(token);
        headers.emplace("Upload-Offset", std::to_string(offset));
        headers.emplace("Upload-Length", std::to_string(length));
        auto res = client->Patch(path.c_str(), headers, body, "application/offset+octet-stream");
        if (res && offset_out)
            *offset_out = res->get_header_value("Upload-Offset");
        return res ? res->status : -1;
    }

    std::string key(int account, const char* suffix) {
        return std::to_string(account) + "-" +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + suffix;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.add_account("alice", "a-pass"));
        QVERIFY(server.add_account("bob", "b-pass"));
        QVERIFY(server.add_account("small", "s-pass", {"--quota", "100"}));
        QVERIFY2(server.start(), qPrintable(server.error()));
        alice_token = server.sign_in("alice", "a-pass", &alice_id);
        bob_token = server.sign_in("bob", "b-pass", &bob_id);
        QVERIFY(!alice_token.isEmpty() && !bob_token.isEmpty());
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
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
        const std::string path = "/upload/" + key(alice_id, ".uto6");
        const std::string data = bytes(300000, 11);
        QVERIFY(
            interrupted_patch(server.port(), path, alice_token.toStdString(), 0, data.size(), data, 100000));
        QTRY_COMPARE_WITH_TIMEOUT(offset_of(path, alice_token), int64_t(100000), 10000);
        QCOMPARE(client->Get(path.c_str())->status, 404);

        std::string current;
        QCOMPARE(patch(path, alice_token, 0, data.size(), data, &current), 409);
        QCOMPARE(current, std::string("100000"));
        QCOMPARE(patch(path, alice_token, 100000, data.size() + 1, data.substr(100000)), 400);
        QCOMPARE(patch(path, alice_token, 100000, data.size(), data.substr(100000) + "x"), 413);
        // In two pieces: the rest arrives in chunks, each from the offset the server reports.
        QCOMPARE(patch(path, alice_token, 100000, data.size(), data.substr(100000, 50000)), 204);
        QCOMPARE(offset_of(path, alice_token), int64_t(150000));
        QCOMPARE(patch(path, alice_token, 150000, data.size(), data.substr(150000)), 204);
        auto got = client->Get(path.c_str());
        QCOMPARE(got->status, 200);
        QVERIFY(got->body == data);
        QFile stored(server.storage_dir() + "/upload/" + QString::fromStdString(path.substr(8)));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == QByteArray::fromStdString(data));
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

    void downloads_never_leave_storage() {
        for (const char* p :
             {"/upload/..%2Fserver.sqlite", "/upload/..%2F..%2Fserver.sqlite", "/images/%2E%2E%2Fx"}) {
            auto res = client->Get(p);
            QVERIFY2(res && (res->status == 400 || res->status == 404), p);
            QVERIFY(res->body.find("SQLite") == std::string::npos);
        }
    }

    void range_downloads_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("none") << "" << 200 << 0 << 1000;
        QTest::newRow("head") << "bytes=0-99" << 206 << 0 << 100;
        QTest::newRow("middle") << "bytes=500-500" << 206 << 500 << 1;
        QTest::newRow("open end") << "bytes=900-" << 206 << 900 << 100;
        QTest::newRow("suffix") << "bytes=-10" << 206 << 990 << 10;
        QTest::newRow("end past size") << "bytes=990-5000" << 206 << 990 << 10;
        QTest::newRow("resume like a .part file") << "bytes=1000-" << 416 << 0 << 0;
        QTest::newRow("far past the end") << "bytes=5000-6000" << 416 << 0 << 0;
    }

    void range_downloads() {
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(int, first);
        QFETCH(int, count);
        static std::string path;
        static const std::string data = bytes(1000, 3);
        if (path.empty()) {
            path = "/images/" + key(alice_id, ".png");
            QCOMPARE(patch(path, alice_token, 0, data.size(), data), 204);
        }
        httplib::Headers headers;
        if (!range.isEmpty())
            headers.emplace("Range", range.toStdString());
        auto res = client->Get(path.c_str(), headers);
        QVERIFY(res);
        QCOMPARE(res->status, status);
        if (status == 416) {
            QCOMPARE(res->get_header_value("Content-Range"), std::string("bytes */1000"));
            return;
        }
        QVERIFY(res->body == data.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
        if (status == 206)
            QCOMPARE(res->get_header_value("Content-Range"),
                     "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) + "/1000");
        QCOMPARE(res->get_header_value("Content-Type"), std::string("image/png"));
    }
};

QTEST_GUILESS_MAIN(TestFileServer)
#include "tst_fileserver.moc"
