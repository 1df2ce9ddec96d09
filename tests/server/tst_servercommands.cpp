// The course server's account commands and what a sign-in then reports.
#include <QProcess>
#include <QtTest>
#include "testserver.h"

class TestServerCommands : public QObject {
    Q_OBJECT

    TestServer server;

    // Runs add-account with the password on standard input.
    int add_with_stdin(const QStringList& options, const QByteArray& input) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("UTO_ACCOUNT_PASSWORD");
        env.insert("UTO_OSS_SECRET", "oss-secret");
        p.setProcessEnvironment(env);
        p.start(TestServer::program(), QStringList{"add-account", "--db", server.database_path()} + options);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(30000);
        return p.exitCode();
    }

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.error())); }

    void add_account_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exit");
        QTest::newRow("password on stdin") << QStringList{"--name", "stdin"} << QByteArray("p w d\n") << 0;
        QTest::newRow("name taken") << QStringList{"--name", "stdin"} << QByteArray("other\n") << 3;
        QTest::newRow("no password") << QStringList{"--name", "nopass"} << QByteArray() << 1;
        QTest::newRow("no name") << QStringList{} << QByteArray("x\n") << 2;
        QTest::newRow("one letter name") << QStringList{"--name", "x"} << QByteArray("x\n") << 1;
        QTest::newRow("unknown upload type")
            << QStringList{"--name", "t9", "--upload-type", "9"} << QByteArray("x\n") << 1;
        QTest::newRow("bad product") << QStringList{"--name", "bp", "--product", "3000"} << QByteArray("x\n")
                                     << 2;
        QTest::newRow("password as argument")
            << QStringList{"--name", "argpw", "--password", "x"} << QByteArray("y\n") << 2;
    }

    void add_account() {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(int, exit);
        QCOMPARE(add_with_stdin(options, input), exit);
    }

    void stdin_password_signs_in() {
        QVERIFY(!server.sign_in("stdin", "p w d").isEmpty());
        QVERIFY(server.sign_in("stdin", "other").isEmpty());
        QVERIFY(server.sign_in("argpw", "y").isEmpty());
    }

    void object_storage_account() {
        QCOMPARE(add_with_stdin({"--name", "oss", "--upload-type", "2", "--ali-bucket", "b", "--ali-endpoint",
                                 "http://127.0.0.1:9", "--ali-accessid", "id", "--ali-imgdomain",
                                 "http://img/", "--ali-videodomain", "http://vid/", "--quota", "5000"},
                                "pw\n"),
                 0);
        const QJsonObject result = server.sign_in_result("oss", "pw");
        const QJsonObject cfg = result["uploadCfg"].toObject();
        QCOMPARE(cfg["upload_type"].toInt(), 2);
        QCOMPARE(cfg["ali_bucket"].toString(), QString("b"));
        QCOMPARE(cfg["ali_accesskeysecret"].toString(), QString("oss-secret"));
        QCOMPARE(cfg["ali_videodomain"].toString(), QString("http://vid/"));
        QCOMPARE(cfg["flow_ip"].toString(), QString());
        QCOMPARE(cfg["flow_allspace"].toInt(), 5000);
        const QJsonObject storage = result["accountProductState"].toArray()[0].toObject();
        QCOMPARE(storage["product_type"].toInt(), 4000);
        QCOMPARE(storage["total_count"].toInt(), 5000);
    }

    void bandwidth_account_options() {
        QCOMPARE(add_with_stdin({"--name", "flow", "--flow-ip", "files.example:8080", "--flow-size", "131072",
                                 "--flow-endtime", "2030-01-01T00:00:00", "--ad-open", "0"},
                                "pw\n"),
                 0);
        const QJsonObject result = server.sign_in_result("flow", "pw");
        const QJsonObject cfg = result["uploadCfg"].toObject();
        QCOMPARE(cfg["flow_ip"].toString(), QString("files.example:8080"));
        QCOMPARE(cfg["flow_size"].toInt(), 131072);
        QCOMPARE(cfg["flow_endtime"].toString(), QString("2030-01-01T00:00:00"));
        QCOMPARE(
            result["accountCfgState"].toObject()["uto2_ad_open"].toArray()[0].toObject()["v3"].toString(),
            QString("0"));
    }
};

QTEST_GUILESS_MAIN(TestServerCommands)
#include "tst_servercommands.moc"
