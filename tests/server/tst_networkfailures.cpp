// The network module when the server is down, slow or answers something else.
#include <httplib.h>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <thread>
#include "netfixture.h"
#include "testcert.h"
#include "testserver.h"

class TestNetworkFailures : public QObject {
    Q_OBJECT

    TestServer server;
    ModuleLoader loader;

    int sign_in(share::INet* net) {
        std::string result;
        if (!net->login(login_body("alice", "alice-pass"), result))
            return 0;
        return parse(result)["result"].toObject()["userInfo"].toObject()["id"].toInt();
    }

private slots:
    void initTestCase() {
        QVERIFY2(server.add_account("alice", "alice-pass"), qPrintable(server.error()));
        QVERIFY2(server.start(), qPrintable(server.error()));
        QString error;
        QVERIFY2(loader.load(&error), qPrintable(error));
    }

    void server_down() {
        TestServer gone;
        QVERIFY(gone.start());
        const QString address = gone.base_url();
        gone.stop();
        FakeMgr mgr;
        auto net = loader.make(mgr, address, address);
        std::string result;
        QVERIFY(!net->login(login_body("alice", "alice-pass"), result));
        QVERIFY2(QString::fromStdString(result).contains(QString::fromUtf8("无法连接服务器")),
                 result.c_str());
        QVERIFY(!net->get_configs("{}", result));
        QVERIFY(QString::fromStdString(result).contains(QString::fromUtf8("无法连接服务器")));
        QCOMPARE(mgr.relogins.load(), 0);
    }

    // The token is forgotten even when the server cannot be told.
    void logout_without_a_server() {
        FakeMgr mgr;
        auto net = loader.make(mgr, server.base_url(), server.base_url());
        QVERIFY(sign_in(net.get()) > 0);
        TestServer gone;
        QVERIFY(gone.start());
        mgr.profile.login_address = gone.base_url().toStdString();
        gone.stop();
        std::string result;
        QVERIFY(!net->logout(result));
        QVERIFY2(QString::fromStdString(result).contains(QString::fromUtf8("无法连接服务器")),
                 result.c_str());
        QVERIFY(net->access_token().empty());
        QCOMPARE(mgr.relogins.load(), 0);
    }

    void unreadable_replies_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("relogins");
        QTest::newRow("not json") << "text" << QString::fromUtf8("无法识别") << 0;
        QTest::newRow("no envelope") << "bare" << QString::fromUtf8("无法识别") << 0;
        QTest::newRow("no data") << "nodata" << QString::fromUtf8("缺少数据") << 0;
        QTest::newRow("server error")
            << "error" << QString::fromUtf8("服务器错误（HTTP 500）：磁盘已满") << 0;
        QTest::newRow("html 401") << "html401" << QString::fromUtf8("无法识别") << 1;
        // The HTTP status counts even when the JSON says success.
        QTest::newRow("401 whose JSON says code 0")
            << "zero401" << QString::fromUtf8("服务器错误（HTTP 401）") << 1;
        QTest::newRow("503 whose JSON says code 0")
            << "zero503" << QString::fromUtf8("服务器错误（HTTP 503）：维护中") << 0;
        QTest::newRow("time-out") << "slow" << QString::fromUtf8("超时") << 0;
    }

    void unreadable_replies() {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QFETCH(int, relogins);
        httplib::Server fake;
        fake.Post("/text/.*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>busy</html>", "text/html");
        });
        fake.Post("/bare/.*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"course_tree": []})", "application/json");
        });
        fake.Post("/nodata/.*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"code": 0, "msg": "ok"})", "application/json");
        });
        fake.Post("/error/.*", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(R"({"code": 500, "msg": "磁盘已满"})", "application/json");
        });
        fake.Post("/html401/.*", [](const httplib::Request&, httplib::Response& res) {
            res.status = 401;
            res.set_content("<html>login</html>", "text/html");
        });
        for (const int status : {401, 503}) {
            fake.Post("/zero" + std::to_string(status) + "/.*",
                      [status](const httplib::Request&, httplib::Response& res) {
                          res.status = status;
                          res.set_content(status == 401 ? R"({"code": 0, "data": {}})"
                                                        : R"({"code": 0, "msg": "维护中", "data": {}})",
                                          "application/json");
                      });
        }
        fake.Post("/slow/.*", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            res.set_content(R"({"code": 0, "data": {}})", "application/json");
        });
        const int port = fake.bind_to_any_port("127.0.0.1");
        QVERIFY(port > 0);
        std::thread loop([&fake] { fake.listen_after_bind(); });
        FakeMgr mgr;
        auto net = loader.make(mgr, server.base_url(), QString("http://127.0.0.1:%1/%2").arg(port).arg(kind));
        mgr.profile.other["net_timeout_ms"] = "700";
        QVERIFY(sign_in(net.get()) > 0);
        std::string result;
        const bool ok = net->get_course(result);
        fake.stop();
        loop.join();
        QVERIFY(!ok);
        QVERIFY2(QString::fromStdString(result).contains(expected), result.c_str());
        QCOMPARE(mgr.relogins.load(), relogins);
    }

    void self_signed_certificate_is_refused() {
        QTemporaryDir dir;
        TestCertificate made;
        if (!make_test_certificate(dir.path(), made))
            QSKIP("openssl cannot make a test certificate");
        httplib::SSLServer tls(made.certificate.toUtf8().constData(), made.key.toUtf8().constData());
        QVERIFY(tls.is_valid());
        tls.Post("/api/configs", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"code": 0, "data": {"configs": []}})", "application/json");
        });
        const int port = tls.bind_to_any_port("127.0.0.1");
        std::thread loop([&tls] { tls.listen_after_bind(); });
        FakeMgr mgr;
        const QString address = QString("https://127.0.0.1:%1").arg(port);
        auto net = loader.make(mgr, address, address);
        std::string result;
        const bool ok = net->get_configs("{}", result);
        tls.stop();
        loop.join();
        QVERIFY(!ok);
        QVERIFY2(QString::fromStdString(result).contains(QString::fromUtf8("证书校验失败")), result.c_str());
    }
};

QTEST_GUILESS_MAIN(TestNetworkFailures)
#include "tst_networkfailures.moc"
