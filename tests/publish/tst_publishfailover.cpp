// The database's faults while utopublish publishes through HAProxy to two
// instances on PostgreSQL under Patroni (a primary and a synchronous standby):
// the primary's postmaster killed in the middle of a publish of several files,
// and the database away for 20 s (both nodes stopped, then started). The same
// instances serve afterwards (none restarted); while the database is away
// every answer is 503 with Retry-After, never 500; what failed is published
// by running utopublish again. After each fault the history check: every file
// utopublish was told is published is listed, finished, with the bytes of its
// protected file, and nothing listed as finished lacks its bytes.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QtTest>
#include <httplib.h>
#include <functional>
#include "historycheck.h"
#include "patronicluster.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "testserver.h"
#include "course/data/itemdata.h"

class TestPublishFailover : public QObject {
    Q_OBJECT

    PatroniCluster ha;
    TestServer first, second;
    HaProxy proxy;
    ProgramHost host;
    QTemporaryDir dir;
    CourseSection made;
    QString to;
    QMap<QString, QString> acknowledged;  // uuid -> protected file, over every run

    QString proxy_url() const { return QString("http://127.0.0.1:%1").arg(proxy.port()); }

    // `count` short videos named PREFIX-N.mp4, each a little different.
    QStringList videos(const QString& prefix, int count) {
        QStringList paths;
        for (int i = 1; i <= count; ++i) {
            const QString path = dir.filePath(QString("src/%1-%2.mp4").arg(prefix).arg(i));
            if (!ffmpeg({"-f", "lavfi", "-i", QString("testsrc=duration=%1:size=480x360:rate=25").arg(3 + i % 3),
                         "-c:v", "mpeg4", "-q:v", "3", path}))
                return {};
            paths << path;
        }
        return paths;
    }

    // Runs utopublish on `files` once, calling `fault` when it tells the first
    // file published; the files it told published join `acknowledged`. Its exit status.
    int publish_once(const QStringList& files, const std::function<void()>& fault) {
        QProcess child;
        child.start(qEnvironmentVariable("UTO_BIN_DIR") + "/utopublish",
                    QStringList{"--server", proxy_url(), "--account", "pub", "--password-file", dir.filePath("pw"),
                                "--to", to, "--save-dir", dir.filePath("out"), "--json"} +
                        files);
        if (!child.waitForStarted(10000))
            return -1;
        child.closeWriteChannel();
        bool struck = !fault;
        QByteArray pending;
        for (QDeadlineTimer deadline(300000); !deadline.hasExpired();) {
            const bool running = child.state() == QProcess::Running;
            if (running)
                child.waitForReadyRead(100);
            pending += child.readAllStandardOutput();
            for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QJsonObject event = QJsonDocument::fromJson(pending.left(end)).object();
                pending.remove(0, end + 1);
                if (event["event"].toString() != "published")
                    continue;
                // The protected file utopublish says it published: a file made
                // again in a later run takes the next free name.
                acknowledged.insert(event["uuid"].toString(), event["protected"].toString());
                if (!struck) {
                    struck = true;
                    fault();
                }
            }
            if (!running)
                break;
        }
        if (child.state() == QProcess::Running) {
            child.kill();
            child.waitForFinished(10000);
            return -1;
        }
        const int code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        if (code != 0)
            qInfo("utopublish ended with %d: %s", code, child.readAllStandardError().constData());
        return code;
    }

    // The fault during the first run; then runs again, as a schedule would, a
    // while later each time (the 2 s a 503 asks to wait), until everything is
    // published. False when it never was.
    bool publish(const QStringList& files, const std::function<void()>& fault) {
        int code = publish_once(files, fault);
        for (int again = 0; code != 0 && again < 15; ++again) {
            QThread::sleep(2);
            code = publish_once(files, nullptr);
        }
        return code == 0;
    }

    void history_holds() {
        HistoryCheck history;
        for (auto it = acknowledged.begin(); it != acknowledged.end(); ++it) history.acknowledged(it.key(), it.value());
        // Right after a fault the listing itself may find the database not yet
        // back (503): asked again until it is answered, else nothing is listed.
        QList<tree::ItemData*> files;
        bool answered = false;
        for (int tries = 0; !answered && tries < 30; ++tries) {
            if (tries > 0)
                QThread::sleep(2);
            files = section_files(made.section, &answered);
        }
        QVERIFY2(answered, "the server never listed the section");
        for (const tree::ItemData* file : files)
            history.listed(file->uuid, file->upload_finished, file->md5, http_get(file->download_url));
        const QStringList findings = history.findings();
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join("\n")));
        QVERIFY(files.size() >= acknowledged.size());
    }

    // The status of an operation through the proxy, and whether a 503 said when to come back.
    struct Answer {
        int status = -1;
        bool retry_after = false;
    };
    Answer ask(const QString& token) {
        httplib::Client client("127.0.0.1", proxy.port());
        client.set_read_timeout(30);
        auto res = client.Post("/api/course/tree", {{"Authorization", "Bearer " + token.toStdString()}}, "{}",
                               "application/json");
        if (!res)
            return {};
        return {res->status, res->has_header("Retry-After")};
    }

private slots:
    // Each fault begins on a primary with its synchronous standby streaming
    // (after a kill, the old primary comes back as the standby).
    void init() { QVERIFY(ha.wait_sync(120)); }

    void initTestCase() {
        qRegisterMetaType<tree::ItemList>();
        QString error;
        QVERIFY2(ha.start(error), qPrintable(error));
        first.use_database(ha.url());
        second.share_store_of(first);
        QVERIFY(first.add_account("pub", "pw-pub"));
        QVERIFY2(first.start() && second.start(), qPrintable(first.error() + second.error()));
        QVERIFY2(proxy.start({first.port(), second.port()}), qPrintable(proxy.error()));
        QVERIFY2(host.start(proxy_url()), qPrintable(host.error()));
        QVERIFY2(host.sign_in("pub", "pw-pub"), qPrintable(host.error()));
        QVERIFY(make_course_section("failover", made));
        to = made.course->name + "/" + made.section->parent_uuid + "/" + made.section->name;
        QFile password(dir.filePath("pw"));
        QVERIFY(password.open(QIODevice::WriteOnly) && password.write("pw-pub\n") > 0);
        QVERIFY(QDir().mkpath(dir.filePath("out")) && QDir().mkpath(dir.filePath("src")));
    }

    // The primary's postmaster killed once utopublish told the first of six
    // files published: the standby takes over, the instances find it.
    void primary_killed_mid_publish() {
        const QStringList files = videos("killed", 6);
        QVERIFY(!files.isEmpty());
        const qint64 pids[] = {first.pid(), second.pid()};
        QString killed;
        QVERIFY(publish(files, [&] { QVERIFY(ha.kill_primary_postmaster(&killed)); }));
        QVERIFY(!killed.isEmpty());
        // Patroni notices the dead postmaster at its next loop, which may come
        // after utopublish is through.
        QTRY_VERIFY_WITH_TIMEOUT(ha.primary() != killed, 60000);
        QCOMPARE(first.pid(), pids[0]);
        QCOMPARE(second.pid(), pids[1]);
        QVERIFY(first.running() && second.running());
        QCOMPARE(acknowledged.size(), files.size());
        history_holds();
    }

    // Both nodes stopped for 20 s while utopublish publishes, then started:
    // meanwhile 503 with Retry-After and never 500, afterwards the same
    // instances serve again.
    void database_unreachable_for_20_seconds() {
        const QStringList files = videos("away", 8);
        QVERIFY(!files.isEmpty());
        const QString token = first.sign_in("pub", "pw-pub");
        QVERIFY(!token.isEmpty());
        const qint64 pids[] = {first.pid(), second.pid()};
        QMap<int, int> statuses;
        int without_retry_after = 0, published_before = 0;
        const int earlier = acknowledged.size();
        const bool published = publish(files, [&] {
            QVERIFY(ha.stop_nodes());
            published_before = acknowledged.size() - earlier;
            QElapsedTimer away;
            away.start();
            while (away.elapsed() < 20000) {
                const Answer answer = ask(token);
                ++statuses[answer.status];
                without_retry_after += answer.status == 503 && !answer.retry_after;
                QThread::msleep(250);
            }
            QVERIFY(ha.start_nodes());
        });
        QVERIFY(published);
        // The database went away in the middle of the work.
        QVERIFY2(published_before < files.size(), qPrintable(QString::number(published_before)));
        // Served again once a primary takes writes (its standby may take longer to
        // stream again on a busy machine, and nothing here needs it).
        QTRY_COMPARE_WITH_TIMEOUT(ask(token).status, 200, 120000);
        QStringList seen;
        for (auto it = statuses.begin(); it != statuses.end(); ++it)
            seen << QString("%1 x%2").arg(it.key()).arg(it.value());
        QVERIFY2(statuses.keys() == QList<int>{503}, qPrintable("answers while away: " + seen.join(", ")));
        QCOMPARE(without_retry_after, 0);
        QCOMPARE(first.pid(), pids[0]);
        QCOMPARE(second.pid(), pids[1]);
        history_holds();
    }
};

QTEST_GUILESS_MAIN(TestPublishFailover)
#include "tst_publishfailover.moc"
