// The course server's front door against hostile clients: heads framed
// against the rules, heads and bodies past their limits, slow clients beside a
// normal one, pipelined requests, the client's address behind a proxy, names
// and origins of other sites, and the answers that carry uploaded bytes.
#include <QFile>
#include <QJsonDocument>
#include <QtTest>
#include <atomic>
#include <thread>
#include "haproxy.h"
#include "rawhttp.h"
#include "testserver.h"
#include "trustedproxies.h"

namespace {

// A request to an operation that needs no token, with `fields` in its head.
std::string configs(const std::string& fields, const std::string& body = "{}") {
    return "POST /api/configs HTTP/1.1\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string sign_in_body(const QString& name, const QString& password) {
    return QJsonDocument(QJsonObject{{"account", name}, {"password", TestServer::password_digest(password)}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// One sign-in on a connection of its own from `from`; the reply's status.
int sign_in_from(int port, const char* from, const QString& name, const QString& password,
                 const std::string& more_fields = {}) {
    RawConnection connection(port, from);
    const std::string body = sign_in_body(name, password);
    connection.send("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more_fields +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return RawConnection::status_of(connection.read_reply());
}

qint64 peak_kib(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(status.readAll());
    return text.section("VmHWM:", 1).trimmed().section(' ', 0, 0).toLongLong();
}

}  // namespace

class TestFrontDoor : public QObject {
    Q_OBJECT

    TestServer server;
    QString token;

private slots:
    void initTestCase() {
        QVERIFY(server.add_account("alice", "a-pass"));
        // 127.0.0.5 plays a proxy in front of the server.
        server.set_options({"--host", "courses.example", "--trusted-proxy", "127.0.0.5"});
        QVERIFY2(server.start(), qPrintable(server.error()));
        token = server.sign_in("alice", "a-pass");
        QVERIFY(!token.isEmpty());
    }

    // Heads against RFC 9112, each refused; where the framing of what follows
    // cannot be trusted the connection ends after the answer.
    void framing_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closes");
        const std::string host = "Host: 127.0.0.1\r\n";
        auto row = [](const char* name, const std::string& request, int status, bool closes) {
            QTest::newRow(name) << QByteArray::fromStdString(request) << status << closes;
        };
        row("a sound request", configs(host), 200, false);
        row("two different lengths",
            "POST /api/configs HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} ",
            400, true);
        row("a length with a sign", "POST /api/configs HTTP/1.1\r\n" + host + "Content-Length: +2\r\n\r\n{}",
            400, true);
        row("a length in hex", "POST /api/configs HTTP/1.1\r\n" + host + "Content-Length: 0x2\r\n\r\n{}", 400,
            true);
        row("a folded field", configs(host + "X-Note: a\r\n b\r\n"), 400, true);
        row("a bare CR in a field", configs(host + "X-Note: a\rb\r\n"), 400, true);
        row("a NUL in a field", configs(host + std::string("X-Note: a\0b\r\n", 13)), 400, true);
        row("a line ended by LF alone", configs(host + "X-Note: a\n"), 400, true);
        row("a control byte in a field",
            configs(host + "X-Note: a\x01"
                           "b\r\n"),
            400, true);
        row("HTTP/1.1 without Host", configs(""), 400, true);
        row("HTTP/1.0 without Host, as health checks send it", "GET /api/none HTTP/1.0\r\n\r\n", 404, true);
        row("two Host fields", configs(host + host), 400, true);
        row("a length beside chunks",
            "POST /api/configs HTTP/1.1\r\n" + host +
                "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
            400, true);
        row("chunks not the last coding",
            "POST /api/configs HTTP/1.1\r\n" + host +
                "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
            400, true);
        row("a coding other than chunks",
            "POST /api/configs HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n{}", 400, true);
        std::string many;
        for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": x\r\n";
        row("101 fields", configs(host + many), 431, true);
        row("a head past 16 KiB", configs(host + "X-Long: " + std::string(16 << 10, 'a') + "\r\n"), 431,
            true);
        row("an unknown method", "BREW / HTTP/1.1\r\n" + host + "\r\n", 501, true);
        row("a body on a GET", "GET / HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 400, true);
        row("a JSON body announced past 1 MiB",
            "POST /api/configs HTTP/1.1\r\n" + host + "Content-Length: 1048577\r\n\r\n", 413, true);
        row("another site's name as Host", configs("Host: attacker.example\r\n"), 421, false);
        row("a name given with --host", configs("Host: Courses.Example:8080\r\n"), 200, false);
        row("an address as Host", configs("Host: 10.1.2.3:80\r\n"), 200, false);
    }
    void framing() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, closes);
        RawConnection connection(server.port());
        QVERIFY(connection.send(request.toStdString()));
        const std::string reply = connection.read_reply();
        QCOMPARE(RawConnection::status_of(reply), status);
        if (closes)
            QVERIFY(connection.closed_by_peer());
        else
            QCOMPARE(RawConnection::status_of(
                         (connection.send(configs("Host: 127.0.0.1\r\n")), connection.read_reply())),
                     200);
    }

    // Requests sent in one write are answered in their order, bodies in
    // chunks among them, and the connection carries on.
    void pipelined_requests_in_order() {
        RawConnection connection(server.port());
        const std::string host = "Host: 127.0.0.1\r\n";
        QVERIFY(connection.send(configs(host) + "GET /nothing.html HTTP/1.1\r\n" + host + "\r\n" +
                                "POST /api/configs HTTP/1.1\r\n" + host +
                                "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1\r\n}\r\n0\r\n\r\n" +
                                configs(host, "{\"keys\": 5") + "POST /api/course/tree HTTP/1.1\r\n" + host +
                                "Authorization: Bearer " + token.toStdString() +
                                "\r\nContent-Length: 2\r\n\r\n{}"));
        for (const int status : {200, 404, 200, 400, 200})
            QCOMPARE(RawConnection::status_of(connection.read_reply()), status);
        QVERIFY(connection.send(configs(host)));
        QCOMPARE(RawConnection::status_of(connection.read_reply()), 200);
    }

    // The scheme of the Authorization field is matched in any case.
    void bearer_forms_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("status");
        QTest::newRow("Bearer") << "Bearer <t>" << 200;
        QTest::newRow("lower case") << "bearer <t>" << 200;
        QTest::newRow("upper case") << "BEARER <t>" << 200;
        QTest::newRow("another scheme") << "Basic <t>" << 401;
        QTest::newRow("no space") << "Bearer<t>" << 401;
        QTest::newRow("no token") << "Bearer " << 401;
        QTest::newRow("a longer word") << "Bearers <t>" << 401;
    }
    void bearer_forms() {
        QFETCH(QString, field);
        QFETCH(int, status);
        field.replace("<t>", token);
        RawConnection connection(server.port());
        connection.send("POST /api/course/tree HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                        field.toStdString() + "\r\nContent-Length: 2\r\n\r\n{}");
        QCOMPARE(RawConnection::status_of(connection.read_reply()), status);
    }

    // A page's request may reach an operation only from the address the client
    // used: scheme and Host, the scheme as a trusted proxy says.
    void origin_as_the_client_used_it_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("proto");  // X-Forwarded-Proto, when not empty
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("status");
        QTest::newRow("own page") << "127.0.0.1"
                                  << ""
                                  << "http://HOST" << 200;
        QTest::newRow("own page, Origin in upper case") << "127.0.0.1"
                                                        << ""
                                                        << "HTTP://HOST" << 200;
        QTest::newRow("a name that begins with the server's") << "127.0.0.1"
                                                              << ""
                                                              << "http://HOST.attacker.example" << 403;
        QTest::newRow("another scheme") << "127.0.0.1"
                                        << ""
                                        << "https://HOST" << 403;
        QTest::newRow("https said by the proxy") << "127.0.0.5"
                                                 << "https"
                                                 << "https://HOST" << 200;
        QTest::newRow("http page behind the proxy's https") << "127.0.0.5"
                                                            << "https"
                                                            << "http://HOST" << 403;
        QTest::newRow("https said by a client") << "127.0.0.1"
                                                << "https"
                                                << "https://HOST" << 403;
    }
    void origin_as_the_client_used_it() {
        QFETCH(QString, from);
        QFETCH(QString, proto);
        QFETCH(QString, origin);
        QFETCH(int, status);
        origin.replace("HOST", server.address());
        std::string fields =
            "Host: " + server.address().toStdString() + "\r\nOrigin: " + origin.toStdString() + "\r\n";
        if (!proto.isEmpty())
            fields += "X-Forwarded-Proto: " + proto.toStdString() + "\r\n";
        RawConnection connection(server.port(), from.toLatin1().constData());
        QVERIFY(connection.connected());
        connection.send(configs(fields));
        QCOMPARE(RawConnection::status_of(connection.read_reply()), status);
    }

    // Uploaded bytes are served from the console's origin: never sniffed into
    // a page, sandboxed were one opened as a page, found or not.
    void uploads_are_served_apart_data() {
        QTest::addColumn<QString>("area");
        QTest::addColumn<bool>("stored");
        QTest::newRow("an upload") << "upload" << true;
        QTest::newRow("a picture") << "images" << true;
        QTest::newRow("a missing upload") << "upload" << false;
    }
    void uploads_are_served_apart() {
        QFETCH(QString, area);
        QFETCH(bool, stored);
        int id = 0;
        const QString own = server.sign_in("alice", "a-pass", &id);
        const std::string key = std::to_string(id) + "-page" + std::to_string(std::rand()) + ".png";
        const std::string path = "/" + area.toStdString() + "/" + key;
        const std::string page = "<html><script>alert(1)</script></html>";
        if (stored) {
            RawConnection upload(server.port());
            upload.send("PATCH " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                        own.toStdString() +
                        "\r\nUpload-Offset: 0\r\nUpload-Length: " + std::to_string(page.size()) +
                        "\r\nContent-Type: application/offset+octet-stream\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\n\r\n" + page);
            QCOMPARE(RawConnection::status_of(upload.read_reply()), 204);
        }
        RawConnection connection(server.port());
        connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string reply = connection.read_reply();
        QCOMPARE(RawConnection::status_of(reply), stored ? 200 : 404);
        QCOMPARE(RawConnection::header_of(reply, "X-Content-Type-Options"), std::string("nosniff"));
        QCOMPARE(RawConnection::header_of(reply, "Content-Security-Policy"), std::string("sandbox"));
    }

    // A thousand clients that send their heads a byte a second hold no thread:
    // a normal client beside them is answered all along. (How fast:
    // scripts/bench-frontdoor.)
    void slow_clients_beside_a_normal_one() {
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < 1000; ++i) {
            slow.push_back(std::make_unique<RawConnection>(server.port()));
            QVERIFY(slow.back()->connected());
            QVERIFY(slow.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
        }
        RawConnection normal(server.port());
        for (int second = 0; second < 3; ++second) {
            for (auto& connection : slow) QVERIFY(connection->send("a"));
            for (int i = 0; i < 10; ++i) {
                QVERIFY(normal.send(configs("Host: 127.0.0.1\r\n")));
                QCOMPARE(RawConnection::status_of(normal.read_reply()), 200);
            }
            QThread::sleep(1);
        }
    }

    // A head that does not end, and a body that stops, end their connections
    // after their time (bounds.h), however slowly the client keeps sending.
    void stalled_heads_and_bodies_end() {
        std::atomic<int> ended{0};
        auto trickle = [&](const std::string& start, bool keep_sending) {
            RawConnection connection(server.port());
            connection.send(start);
            for (int second = 0; second < 60; ++second) {
                if (keep_sending && !connection.send("a"))
                    break;
                if (connection.closed_by_peer())
                    break;
            }
            if (connection.closed_by_peer())
                ++ended;
        };
        std::thread head(trickle, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", true);
        std::thread body(
            trickle, "POST /api/configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{", false);
        head.join();
        body.join();
        QCOMPARE(ended.load(), 2);
    }

    // What the attack sent without a token: a 16 MiB array of numbers, and 50 MB
    // of head on each of 16 connections. Refused, on a server of its own
    // whose memory never passes 64 MiB.
    void large_requests_cost_little() {
        TestServer own;
        QVERIFY2(own.start(), qPrintable(own.error()));
        std::string array = "{\"keys\":[";
        while (array.size() < (size_t(16) << 20)) array += "0,";
        array += "0]}";
        {
            RawConnection announced(own.port());
            announced.send("POST /api/configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(array.size()) + "\r\n\r\n");
            announced.send(array);
            QCOMPARE(RawConnection::status_of(announced.read_reply()), 413);
        }
        {
            RawConnection chunked(own.port());
            chunked.send(
                "POST /api/configs HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (size_t at = 0; at < array.size(); at += 65536) {
                const std::string piece = array.substr(at, 65536);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                if (!chunked.send(size + piece + "\r\n"))
                    break;
            }
            QCOMPARE(RawConnection::status_of(chunked.read_reply()), 413);
        }
        {
            // Within the size, past the values a body may hold.
            std::string many = "{\"keys\":[";
            while (many.size() < 500000) many += "0,";
            many += "0]}";
            RawConnection values(own.port());
            values.send(configs("Host: 127.0.0.1\r\n", many));
            QCOMPARE(RawConnection::status_of(values.read_reply()), 413);
        }
        std::vector<std::thread> heads;
        std::atomic<int> refused{0};
        for (int i = 0; i < 16; ++i)
            heads.emplace_back([&] {
                RawConnection connection(own.port());
                connection.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                const std::string field = "X-Filler: " + std::string(1000, 'f') + "\r\n";
                for (size_t sent = 0; sent < size_t(50) << 20 && connection.send(field);)
                    sent += field.size();
                if (RawConnection::status_of(connection.read_reply()) == 431)
                    ++refused;
            });
        for (auto& t : heads) t.join();
        QCOMPARE(refused.load(), 16);
        const qint64 peak = peak_kib(own.pid());
        QVERIFY2(peak > 0 && peak < 64 * 1024, qPrintable(QString::number(peak)));
    }

    // Only a trusted peer names the client, and of what it says only the
    // hops it and other trusted proxies added count.
    void client_address_data() {
        QTest::addColumn<QString>("trusted");  // separated by spaces
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("forwarded");
        QTest::addColumn<QString>("client");
        QTest::newRow("no proxy trusted") << ""
                                          << "127.0.0.2"
                                          << "1.2.3.4"
                                          << "127.0.0.2";
        QTest::newRow("an untrusted peer") << "10.0.0.1"
                                           << "127.0.0.2"
                                           << "1.2.3.4"
                                           << "127.0.0.2";
        QTest::newRow("a trusted peer") << "127.0.0.1"
                                        << "127.0.0.1"
                                        << "1.2.3.4"
                                        << "1.2.3.4";
        QTest::newRow("the last hop, not what the client wrote") << "127.0.0.1"
                                                                 << "127.0.0.1"
                                                                 << "9.9.9.9, 1.2.3.4"
                                                                 << "1.2.3.4";
        QTest::newRow("trusted hops passed over") << "127.0.0.0/8 10.0.0.0/8"
                                                  << "127.0.0.1"
                                                  << "9.9.9.9, 5.6.7.8, 10.1.1.1"
                                                  << "5.6.7.8";
        QTest::newRow("two fields joined") << "127.0.0.1"
                                           << "127.0.0.1"
                                           << "9.9.9.9,1.2.3.4"
                                           << "1.2.3.4";
        QTest::newRow("a trusted network") << "127.0.0.0/8"
                                           << "127.9.9.9"
                                           << "1.2.3.4"
                                           << "1.2.3.4";
        QTest::newRow("outside the network") << "127.0.0.0/24"
                                             << "127.0.1.1"
                                             << "1.2.3.4"
                                             << "127.0.1.1";
        QTest::newRow("IPv6") << "::1"
                              << "::1"
                              << "2001:db8::7"
                              << "2001:db8::7";
        QTest::newRow("IPv4 written as IPv6") << "127.0.0.1"
                                              << "127.0.0.1"
                                              << "::ffff:1.2.3.4"
                                              << "1.2.3.4";
        QTest::newRow("a hop that is no address") << "127.0.0.1"
                                                  << "127.0.0.1"
                                                  << "1.2.3.4, unknown"
                                                  << "127.0.0.1";
        QTest::newRow("an empty field") << "127.0.0.1"
                                        << "127.0.0.1"
                                        << ""
                                        << "127.0.0.1";
        QTest::newRow("a field that begins with a comma, trusted hops after it") << "127.0.0.0/8"
                                                                                 << "127.0.0.1"
                                                                                 << ", 127.0.0.2"
                                                                                 << "127.0.0.1";
    }
    void client_address() {
        QFETCH(QString, trusted);
        QFETCH(QString, peer);
        QFETCH(QString, forwarded);
        QFETCH(QString, client);
        utoserver::TrustedProxies proxies;
        for (const QString& one : trusted.split(' ', Qt::SkipEmptyParts))
            QVERIFY(proxies.add(one.toStdString()));
        QCOMPARE(QString::fromStdString(proxies.client(peer.toStdString(), forwarded.toStdString())), client);
    }
    void trusted_proxy_forms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("address") << "127.0.0.1" << true;
        QTest::newRow("network") << "10.0.0.0/8" << true;
        QTest::newRow("IPv6 network") << "fd00::/8" << true;
        QTest::newRow("bits past 32") << "10.0.0.0/33" << false;
        QTest::newRow("no bits") << "10.0.0.0/" << false;
        QTest::newRow("a name") << "proxy.internal" << false;
        QTest::newRow("bits a word") << "10.0.0.0/eight" << false;
    }
    void trusted_proxy_forms() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        utoserver::TrustedProxies proxies;
        QCOMPARE(proxies.add(text.toStdString()), valid);
    }

    // Through HAProxy, with clients on addresses of their own: one address's
    // failures hold back that address only, correct sign-ins at once are
    // never refused, and a client beside the proxy names no other client.
    void sign_ins_counted_per_client_behind_the_proxy() {
        TestServer own;
        QVERIFY(own.add_account("alice", "a-pass"));
        QVERIFY(own.add_account("victim", "v-pass"));
        own.set_options({"--trusted-proxy", "127.0.0.1"});
        QVERIFY2(own.start(), qPrintable(own.error()));
        HaProxy proxy;
        QVERIFY2(proxy.start({own.port()}), qPrintable(proxy.error()));
        // Twenty failures from one address: five each for four names.
        for (int name = 0; name < 4; ++name)
            for (int i = 0; i < 5; ++i)
                QCOMPARE(sign_in_from(proxy.port(), "127.0.0.2", QString("guess%1").arg(name), "wrong"), 403);
        QCOMPARE(sign_in_from(proxy.port(), "127.0.0.2", "alice", "a-pass"), 429);
        QCOMPARE(sign_in_from(proxy.port(), "127.0.0.3", "victim", "v-pass"), 200);
        // Twenty guesses at the victim's own password from one address hold
        // back that address, not the victim elsewhere.
        for (int i = 0; i < 20; ++i) {
            const int status = sign_in_from(proxy.port(), "127.0.0.5", "victim", "wrong");
            QVERIFY2(status == 403 || status == 429, qPrintable(QString::number(status)));
        }
        QCOMPARE(sign_in_from(proxy.port(), "127.0.0.5", "victim", "v-pass"), 429);
        QCOMPARE(sign_in_from(proxy.port(), "127.0.0.3", "victim", "v-pass"), 200);
        // A client beside the proxy that names another address is counted as itself.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(sign_in_from(own.port(), "127.0.0.4", QString("spoof%1").arg(i / 5), "wrong",
                                  "X-Forwarded-For: 127.0.0.77\r\n"),
                     403);
        QCOMPARE(sign_in_from(own.port(), "127.0.0.4", "alice", "a-pass"), 429);
        QCOMPARE(sign_in_from(proxy.port(), "127.0.0.77", "alice", "a-pass"), 200);
        // So is a client that names another address through the proxy, which
        // adds a field of its own below the client's.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(sign_in_from(proxy.port(), "127.0.0.6", QString("forged%1").arg(i / 5), "wrong",
                                  "X-Forwarded-For: 127.0.0.78\r\n"),
                     403);
        QCOMPARE(sign_in_from(proxy.port(), "127.0.0.6", "alice", "a-pass"), 429);
        QCOMPARE(sign_in_from(proxy.port(), "127.0.0.78", "alice", "a-pass"), 200);
        // Two hundred correct sign-ins at once, from ten addresses.
        std::vector<int> statuses(200, 0);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < statuses.size(); ++i)
            threads.emplace_back([&, i] {
                const std::string from = "127.0.0." + std::to_string(10 + i % 10);
                statuses[i] = sign_in_from(proxy.port(), from.c_str(), "victim", "v-pass");
            });
        for (auto& t : threads) t.join();
        QCOMPARE(int(std::count(statuses.begin(), statuses.end(), 200)), 200);
    }
};

QTEST_GUILESS_MAIN(TestFrontDoor)
#include "tst_frontdoor.moc"
