// The course server's account commands and what a sign-in then reports.
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include "testserver.h"

// Runs the server program as a child process and checks its exit codes, its output and what a
// sign-in then reports. The account slots write into the database of one shared server that is
// already running and sign in there, so a new account must count without a restart. Qt Test runs
// the slots in the order of their declaration, and stdin_password_signs_in relies on what the rows
// of add_account left behind. Tests that load an old database, change keys or expect a failed
// start use a server or process of their own, so the shared one keeps its state.
class TestServerCommands : public QObject {
    Q_OBJECT

    TestServer server;

    // Runs add-account with the password on standard input.
    int add_with_stdin(const QStringList& options, const QByteArray& input) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Taken out so that a value set in the calling shell cannot stand in for standard input;
        // the row without a password counts on there being none.
        env.remove("UTO_ACCOUNT_PASSWORD");
        // Set for every run, though only object_storage_account looks for it: the secret is not
        // among the options there and must come back as ali_accesskeysecret.
        env.insert("UTO_OSS_SECRET", "oss-secret");
        p.setProcessEnvironment(env);
        p.start(TestServer::program(), QStringList{"add-account", "--db", server.database_path()} + options);
        p.write(input);
        // Closing the channel sends the end of input once the written bytes are out. A program
        // that reads to the end would otherwise wait until the timeout, and with an empty input
        // this is all it gets.
        p.closeWriteChannel();
        p.waitForFinished(30000);
        return p.exitCode();
    }

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.error())); }

    // The codes tell kinds of failure apart: 0 is an account added, 3 a name already in use, 2
    // goes with a missing name, product 3000 and a --password option, and 1 with a missing
    // password, a one-letter name and upload type 9. The second row needs the first, which takes
    // the name.
    void add_account_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exit");
        // The blanks belong to the password and the line end does not: a later slot signs in with
        // "p w d".
        QTest::newRow("password on stdin") << QStringList{"--name", "stdin"} << QByteArray("p w d\n") << 0;
        QTest::newRow("name taken") << QStringList{"--name", "stdin"} << QByteArray("other\n") << 3;
        QTest::newRow("no password") << QStringList{"--name", "nopass"} << QByteArray() << 1;
        QTest::newRow("no name") << QStringList{} << QByteArray("x\n") << 2;
        QTest::newRow("one letter name") << QStringList{"--name", "x"} << QByteArray("x\n") << 1;
        QTest::newRow("unknown upload type")
            << QStringList{"--name", "t9", "--upload-type", "9"} << QByteArray("x\n") << 1;
        QTest::newRow("bad product") << QStringList{"--name", "bp", "--product", "3000"} << QByteArray("x\n")
                                     << 2;
        // A usable password also waits on standard input, so the refusal can only come from the
        // option.
        QTest::newRow("password as argument")
            << QStringList{"--name", "argpw", "--password", "x"} << QByteArray("y\n") << 2;
    }

    void add_account() {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(int, exit);
        QCOMPARE(add_with_stdin(options, input), exit);
    }

    // Checks what the add_account rows left in the database: the first password works, the one
    // from the refused second attempt did not replace it, and the account refused with exit 2 was
    // not made after all.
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
        // The one --quota value shows up in two places, as flow_allspace in the upload settings
        // and as total_count of product 4000, so both must be 5000.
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
        // The switch comes back as text in v3 of the first uto2_ad_open entry. Were it a JSON
        // number, toString() would yield an empty string and fail here.
        QCOMPARE(
            result["accountCfgState"].toObject()["uto2_ad_open"].toArray()[0].toObject()["v3"].toString(),
            QString("0"));
    }

    // Asked for, the usage goes to standard output with exit 0; a missing or
    // unknown command gets it on standard error with exit 2, and nothing runs.
    // A database written before the schema had a version opens in place: its
    // records stay, the new steps are applied once, and a second start finds
    // nothing to do.
    void unversioned_database_migrates() {
        if (TestServer::on_postgresql())
            QSKIP("SQLite files only");
        TestServer old;
        // The script must be in place before the start, because it is the start that brings the
        // schema up to date.
        QVERIFY2(old.load_script(QStringLiteral(UTO_TEST_DATA "/unversioned.sql")), qPrintable(old.error()));
        QVERIFY2(old.start(), qPrintable(old.error()));
        QVERIFY(old.set_password("legacy", "new secret"));
        int account = 0;
        QVERIFY(!old.sign_in("legacy", "new secret", &account).isEmpty());
        QCOMPARE(account, 7);
        QCOMPARE(old.query("SELECT name FROM nodes WHERE account_id = 7"),
                 QList<QStringList>{{"old course"}});
        // Its content key, kept in clear, is sealed at the start and reads as before.
        const QList<QStringList> sealed =
            old.query("SELECT crypt_key FROM content_keys WHERE account_id = 7");
        QCOMPARE(sealed.size(), 1);
        QVERIFY2(sealed[0][0].startsWith("v1:") && !sealed[0][0].contains("abcdef"),
                 qPrintable(sealed[0][0]));
        int status = 0;
        const QByteArray reply =
            old.post("/api/crypt_key", "{\"video_uuid\":\"22222222-2222-2222-2222-222222222222\"}",
                     old.sign_in("legacy", "new secret"), &status);
        QCOMPARE(status, 200);
        QCOMPARE(
            QJsonDocument::fromJson(reply).object().value("data").toObject().value("crypt_key").toString(),
            QString("abcdef"));
        QCOMPARE(old.query("SELECT length, touched_at, generation FROM uploads WHERE key = '7-old'"),
                 (QList<QStringList>{{"5", "4000000000", ""}}));
        const QList<QStringList> versions = old.query("SELECT MAX(version), COUNT(*) FROM schema_version");
        old.stop();
        QVERIFY2(old.start(), qPrintable(old.error()));
        QCOMPARE(old.query("SELECT MAX(version), COUNT(*) FROM schema_version"), versions);
        // Highest version and number of rows agree when the steps are recorded without gap or
        // repeat. With steps 1, 2 and 3 both are 3; a step recorded twice would give 3 and 4.
        QCOMPARE(versions.value(0).value(0), versions.value(0).value(1));
        // Also catches a query that failed: value(0) then yields empty texts, which equal each
        // other above but count as 0 here.
        QVERIFY(versions.value(0).value(0).toInt() >= 2);
    }

    // Content keys are kept sealed under the server key, bound to their row;
    // a rotation seals them anew under the new key, and a start without the
    // key they are sealed under is refused rather than serve nothing.
    void content_keys_sealed_under_the_server_key() {
        TestServer own;
        QVERIFY(own.add_account("keeper", "k-pass"));
        QVERIFY2(own.start(), qPrintable(own.error()));
        const QString video = "33333333-3333-3333-3333-333333333333";
        // Asks for a video's key as a client would and returns it in clear, or an empty string
        // when the reply has none. It signs in on each call, so it needs no token kept across the
        // restarts below.
        const auto key_of = [&own](const QString& uuid, int* status = nullptr) {
            int code = 0;
            const QByteArray reply =
                own.post("/api/crypt_key", ("{\"video_uuid\":\"" + uuid + "\"}").toUtf8(),
                         own.sign_in("keeper", "k-pass"), &code);
            if (status)
                *status = code;
            return QJsonDocument::fromJson(reply)
                .object()
                .value("data")
                .toObject()
                .value("crypt_key")
                .toString();
        };
        const QString key = key_of(video);
        QCOMPARE(key.size(), 64);
        const auto stored = [&own, &video] {
            return own.query("SELECT crypt_key FROM content_keys WHERE video_uuid = '" + video + "'")
                .value(0)
                .value(0);
        };
        const QString first = stored();
        QVERIFY2(first.startsWith("v1:") && !first.contains(key), qPrintable(first));
        // Copied to another video's row, the sealed key opens nothing.
        const QString other = "44444444-4444-4444-4444-444444444444";
        // Only the video_uuid differs from the sound row, so a failure to open the copy must come
        // from the binding to the row.
        QVERIFY(own.execute(
            "INSERT INTO content_keys(account_id, video_uuid, crypt_key, video_version, created_at) "
            "SELECT account_id, '" +
            other +
            "', crypt_key, video_version, created_at FROM content_keys "
            "WHERE video_uuid = '" +
            video + "'"));
        int status = 0;
        QVERIFY(key_of(other, &status).isEmpty());
        QCOMPARE(status, 500);
        own.stop();

        QTemporaryDir keys;
        const QString renewed = keys.path() + "/renewed.key", unrelated = keys.path() + "/unrelated.key";
        for (const QString& file : {renewed, unrelated})
            QCOMPARE(QProcess::execute(TestServer::program(), {"make-key", "--key-file", file}), 0);
        // An existing key file is never replaced.
        QCOMPARE(QProcess::execute(TestServer::program(), {"make-key", "--key-file", renewed}), 1);
        QCOMPARE(QFile(renewed).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        // The copied row cannot be opened even with the right key, so it goes before the rotation
        // has to seal the stored keys anew.
        QVERIFY(own.execute("DELETE FROM content_keys WHERE video_uuid = '" + other + "'"));
        // Rotation needs both files: the old key opens the stored values, the new one seals them.
        own.set_options({"--key-file", renewed, "--old-key-file", own.key_file()});
        QVERIFY2(own.start(), qPrintable(own.error()));
        QCOMPARE(key_of(video), key);
        // section(':', 1, 1) is the part between the first two colons, "x" in "v1:x:y". It must
        // differ after the rotation, while the clear key stays the same.
        QVERIFY(stored().startsWith("v1:") && stored().section(':', 1, 1) != first.section(':', 1, 1));
        own.stop();

        own.set_options({"--key-file", unrelated});
        // By now the row is sealed under the renewed key, so the unrelated one alone cannot open
        // it; the error has to name the option that was left out.
        QVERIFY(!own.start());
        QVERIFY2(own.error().contains("--old-key-file"), qPrintable(own.error()));
        // With this pair of options the next start would otherwise be one more rotation, so the
        // read permission for others is the only reason left to refuse it.
        QVERIFY(QFile(unrelated).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        own.set_options({"--key-file", unrelated, "--old-key-file", renewed});
        QVERIFY(!own.start());
        QVERIFY2(own.error().contains("chmod 600"), qPrintable(own.error()));
    }

    // A port another server listens on is refused, never shared: two servers
    // on one port would each get some of its connections.
    void a_taken_port_is_refused() {
        QTemporaryDir dir;
        QProcess second;
        second.start(TestServer::program(),
                     {"serve", "--db", dir.filePath("db.sqlite"), "--storage", dir.filePath("storage"), "--listen",
                      server.address()});
        // Ends with an error, or says it listens (then at once).
        QByteArray said;
        // The process may end, announce that it listens, or do neither for 30 seconds. The output
        // is gathered in steps of 100 ms, since the announcement may arrive in pieces.
        for (QDeadlineTimer deadline(30000); second.state() != QProcess::NotRunning && !said.contains("listening") &&
                                             !deadline.hasExpired();) {
            second.waitForReadyRead(100);
            said += second.readAllStandardOutput();
        }
        second.kill();
        second.waitForFinished(10000);
        QVERIFY2(!said.contains("listening"), said.constData());
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains("cannot listen on " + server.address()));
    }

    void command_line_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");  // "usage", "version" or "" for nothing
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "usage"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "usage"
                            << "";
        QTest::newRow("help") << QStringList{"help"} << 0 << "usage"
                              << "";
        // Everything serve needs is given, so if --help did not stop it, it would really start and
        // leave files in the directory that command_line inspects.
        QTest::newRow("a command's --help does not run it")
            << QStringList{"serve", "--db", "DB", "--storage", "STORE", "--help"} << 0 << "usage"
            << "";
        QTest::newRow("a command's -h") << QStringList{"add-account", "-h"} << 0 << "usage"
                                        << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "version"
                                   << "";
        QTest::newRow("no command") << QStringList{} << 2 << ""
                                    << "usage";
        QTest::newRow("options without a command")
            << QStringList{"--db", "DB", "--storage", "STORE"} << 2 << ""
            << "usage";
        QTest::newRow("unknown command") << QStringList{"start", "--db", "DB"} << 2 << ""
                                         << "usage";
        QTest::newRow("option without its value") << QStringList{"serve", "--db"} << 2 << ""
                                                  << "usage";
    }

    void command_line() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        // The match is case-sensitive, so "DB" becomes a path while the option "--db" stays as it
        // is.
        arguments.replaceInStrings("DB", dir.filePath("db.sqlite"));
        arguments.replaceInStrings("STORE", dir.filePath("storage"));
        QProcess p;
        p.start(TestServer::program(), arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exit);
        // The usage may stand alone or follow a message, as in "utoserver: ...", a line end and
        // "usage:". A kind other than the two named, here "", demands that nothing was written.
        const auto matches = [](const QString& text, const QString& kind) {
            if (kind == "usage")
                return text.startsWith("usage:\n") ||
                       (text.startsWith("utoserver: ") && text.contains("\nusage:\n"));
            if (kind == "version")
                return text == "utoserver " UTO_VERSION "\n";
            return text.isEmpty();
        };
        const QString stdout_text = QString::fromUtf8(p.readAllStandardOutput());
        const QString stderr_text = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(matches(stdout_text, out), qPrintable(stdout_text));
        QVERIFY2(matches(stderr_text, err), qPrintable(stderr_text));
        if (out == "usage")
            QVERIFY(stdout_text.contains("utoserver serve --db FILE"));
        QVERIFY(
            QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());  // nothing ran
    }
};

QTEST_GUILESS_MAIN(TestServerCommands)
#include "tst_servercommands.moc"
