// The program's binding to the encryption library.
#include "course/items/encrypt.h"
#include "vaultfixture.h"
#include "vaultreader.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <json/json.h>

#include <thread>

using namespace fixture;

namespace {

// In a child run, the configuration to check comes in this variable.
const char kChildConfig[] = "UTO_TEST_APPLY_CONFIG";

// The text goes to JsonCpp as UTF-8, which is what toStdString yields, so non-ASCII names in a
// configuration arrive intact.
Json::Value parse(const QString& text) {
    Json::Value value;
    Json::Reader().parse(text.toStdString(), value);
    return value;
}

}  // namespace

// Stands in for the video job: records the queued progress calls.
class Receiver : public QObject {
    Q_OBJECT
public:
    struct Call {
        int item;
        qlonglong current, total;
        QThread* thread;
    };
    QList<Call> calls;

public slots:
    // The thread is read inside the slot, so the record shows where the call was delivered, not
    // where the progress was reported.
    void slot_progress(int iitem, qlonglong current, qlonglong total) {
        calls.append({iitem, current, total, QThread::currentThread()});
    }
};

class EncryptTest : public QObject {
    Q_OBJECT

private slots:
    void missingMemberEndsTheProcess_data();
    void missingMemberEndsTheProcess();
    void extraMembersPassThrough();
    void progressArrivesQueuedInOrder();
};

// Each row pairs a configuration with the exact standard error text and exit code of a child
// process. Exit 0 is the library ending the process itself; 3 can come only from main.
void EncryptTest::missingMemberEndsTheProcess_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("stderr_text");
    QTest::addColumn<int>("exit");
    const QString line = "{\"errcode\":-1, \"errmsg\":\"%1\"}\n";
    QTest::newRow("no video_id") << R"({"busi_id":1,"video_version":2,"busi_tag":2019})"
                                 << line.arg("videoid field missing. ") << 0;
    // With two members missing, just the first one checked is reported, because the process ends
    // there.
    QTest::newRow("neither busi_id nor video_id")
        << R"({"video_version":2,"busi_tag":2019})" << line.arg("busiid field missing. ") << 0;
    QTest::newRow("no video_version") << R"({"busi_id":1,"video_id":"7","busi_tag":2019})"
                                      << line.arg("video_version field missing. ") << 0;
    QTest::newRow("no busi_tag") << R"({"busi_id":1,"video_id":"7","video_version":2})"
                                 << line.arg("video_tag field missing. ") << 0;
    QTest::newRow("not an object") << "[1, 2]" << line.arg("busiid field missing. ") << 0;
    // A complete configuration returns to the caller, which exits with 3.
    QTest::newRow("complete") << R"({"busi_id":1,"video_id":"7","video_version":2,"busi_tag":2019})"
                              << QString() << 3;
}

// The check ends the whole process, so it cannot run inside the test. The test program starts
// itself again with the configuration in its environment, and main takes the child branch.
void EncryptTest::missingMemberEndsTheProcess() {
    QFETCH(QString, json);
    QFETCH(QString, stderr_text);
    QFETCH(int, exit);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildConfig, json);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exit);
    // An exact comparison: one extra line on standard error fails the row, and "complete" must
    // print nothing.
    QCOMPARE(QString::fromUtf8(child.readAllStandardError()), stderr_text);
}

void EncryptTest::extraMembersPassThrough() {
    QTemporaryDir dir;
    const QString in = dir.filePath("a.mp4"), out = dir.filePath("a.mp4.uto5");
    write_file(in, content(70000));
    // "legacy_key" and "video_name" are not among the checked members; the
    // library only sees them if the whole object is handed on.
    Json::Value cfg = parse(fixture::config(in, out, R"({"legacy_key":"old key","note":"x"})"));
    Receiver receiver;
    Encrypt encrypt(&receiver, 0);
    QVERIFY(encrypt.apply_config(cfg));
    // No key is passed here, unlike start_uto6 below; opening the result with "old key" shows that
    // the one in the configuration was used.
    QVERIFY2(encrypt.start(), encrypt.error().c_str());

    uto::VaultReader reader;
    QVERIFY2(reader.open(out.toStdString(), "old key"), reader.error().c_str());
    QVERIFY(QString::fromStdString(reader.header().metadata).contains("第一课.mp4"));
    std::string bytes;
    QVERIFY(reader.read(0, 70000, bytes));
    QCOMPARE(QByteArray::fromStdString(bytes), content(70000));
}

void EncryptTest::progressArrivesQueuedInOrder() {
    QTemporaryDir dir;
    // Three full segments and one byte, so four segments are sealed and progress has several steps
    // to report.
    write_file(dir.filePath("v"), content(3 * kSegment + 1));
    Json::Value cfg = parse(fixture::config(dir.filePath("v"), dir.filePath("v.uto6")));
    Receiver receiver;
    Encrypt encrypt(&receiver, 5);
    QVERIFY(encrypt.apply_config(cfg));
    bool ok = false;
    // The receiver lives in the main thread while the work runs in another, so the calls have to
    // cross threads through the event queue.
    std::thread worker([&] { ok = encrypt.start_uto6("key"); });
    worker.join();
    QVERIFY2(ok, encrypt.error().c_str());
    QVERIFY(receiver.calls.isEmpty());  // nothing ran on the worker thread

    // Delivers the calls posted to this thread; before this the list must still be empty, which
    // shows that they were queued.
    QCoreApplication::processEvents();
    QVERIFY(!receiver.calls.isEmpty());  // how many depends on which sealing thread took which segment
    for (int i = 0; i < receiver.calls.size(); ++i) {
        const Receiver::Call& call = receiver.calls[i];
        QCOMPARE(call.item, 5);
        QCOMPARE(call.thread, QThread::currentThread());
        // Strictly greater, so a repeated value fails as well as one out of order.
        if (i > 0)
            QVERIFY(call.current > receiver.calls[i - 1].current);
    }
    QCOMPARE(receiver.calls.last().current, receiver.calls.last().total);
    // The total counts the bytes of the protected file, not those of the original.
    QCOMPARE(receiver.calls.last().total, QFileInfo(dir.filePath("v.uto6")).size());
}

// The child branch comes before QCoreApplication and QtTest, so neither can add output or change
// the exit code. 3 and 4 mean that apply_config came back, with true or false; both differ from
// the 0 of a process ended inside it.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildConfig)) {
        Json::Value config = parse(qEnvironmentVariable(kChildConfig));
        Encrypt encrypt(nullptr, 0);
        return encrypt.apply_config(config) ? 3 : 4;
    }
    QCoreApplication app(argc, argv);
    EncryptTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_encrypt.moc"
