// Uploads against servers that fail on purpose. Object storage: transient
// failures are retried, every body carries a matching Content-MD5, a failure
// that stays ends with an abort of the multipart upload, a completion whose
// answer was lost is looked up. Bandwidth server: an upload that the server
// keeps only in part goes on until it holds every byte, and a server that stays
// unavailable gets the configured number of attempts. A local file that cannot
// be read ends the upload at once, whatever the target.
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include "fakestores.h"
#include "fixtures.h"
#include "modulefakes.h"
#include "ossupload.h"
#include "outcome.h"
#include "retry.h"

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(FlowMode)

class TestUploadRetry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void storage_failures_data();
    void storage_failures();
    void flow_failures_data();
    void flow_failures();
    void a_refusal_cut_into_the_sending_says_why();
    void local_file_shrinks_data();
    void local_file_shrinks();

private:
    FakeMgr m_mgr;
    FakeNet m_net;
    ModuleLoader m_loader;
    share::IUpLoad* m_upload = nullptr;
    QTemporaryDir m_dir;
};

void TestUploadRetry::initTestCase() {
    QString error;
    m_net.token = "session-token";
    m_mgr.modules["NetWork"] = &m_net;
    m_upload = m_loader.load(&m_mgr, error);  // default dialect: OSS
    QVERIFY2(m_upload, qPrintable(error));
}

void TestUploadRetry::cleanupTestCase() {
    m_loader.unload();
}

void TestUploadRetry::storage_failures_data() {
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error");  // empty: success
    QTest::addColumn<int>("aborts");
    QTest::addColumn<int>("tries");  // requests of each accepted body

    const QString internal =
        QString::fromStdString(upload::storage_error_text(500, "<Error><Code>InternalError</Code></Error>"));
    QTest::newRow("each part fails once") << Mode::Flaky << 350 * 1024 + 1 << "" << 0 << 2;
    QTest::newRow("single PUT fails once") << Mode::Flaky << 50 * 1024 << "" << 0 << 2;
    QTest::newRow("one part keeps failing") << Mode::PartBroken << 350 * 1024 << internal << 1 << 0;
    QTest::newRow("completion fails after 200")
        << Mode::CompletionError << 250 * 1024
        << QString::fromStdString(upload::storage_error_text(200, "<Error><Code>InternalError</Code>")) << 1
        << 0;
    QTest::newRow("completion answer lost, object there")
        << Mode::CompletionLost << 250 * 1024 << "" << 0 << 1;
    QTest::newRow("completion answer lost, another object there")
        << Mode::CompletionLostOther << 250 * 1024 << upload::text::not_confirmed() << 1 << 0;
    QTest::newRow("completion names no object, the parts' one there")
        << Mode::JoinedUnnamed << 250 * 1024 << "" << 0 << 1;
    QTest::newRow("completion names another object")
        << Mode::JoinedOther << 250 * 1024 << upload::text::not_confirmed() << 1 << 0;
}

void TestUploadRetry::storage_failures() {
    QFETCH(Mode, mode);
    QFETCH(int, size);
    QFETCH(QString, error);
    QFETCH(int, aborts);
    QFETCH(int, tries);
    FlakyStorage storage(mode);
    QByteArray data = pattern_bytes(size, static_cast<quint32>(size));
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "source.bin", data).toStdString();
    item.key = "42-source.uto6";
    item.part = 102400;
    item.storage = {storage.endpoint(), "vod", "id", "secret"};
    m_upload->oss_upload(&item);
    QVERIFY(item.wait(60));

    std::lock_guard<std::mutex> guard(storage.lock);
    QCOMPARE(storage.md5_mismatches, 0);
    QCOMPARE(storage.aborts, aborts);
    QCOMPARE(QString::fromStdString(item.error), error);
    QCOMPARE(item.succeeded, error.isEmpty());
    if (mode == Mode::PartBroken)
        QCOMPARE(storage.attempts[3], upload::max_attempts);
    // Only a completion that may have gone through, or whose answer names no
    // object, is looked up.
    QCOMPARE(storage.heads > 0, mode == Mode::CompletionLost || mode == Mode::CompletionLostOther ||
                                    mode == Mode::CompletionError || mode == Mode::JoinedUnnamed);
    if (!item.succeeded)
        return;
    const int count = size > 102400 ? (size + 102399) / 102400 : 0;
    QByteArray joined;
    for (const auto& part : storage.parts) joined += QByteArray::fromStdString(part.second);
    QCOMPARE(joined, data);
    for (const auto& attempts : storage.attempts) QCOMPARE(attempts.second, tries);
    QString expected = "<CompleteMultipartUpload>";
    for (int n = 1; n <= count; ++n) {
        const QByteArray md5 =
            QCryptographicHash::hash(data.mid((n - 1) * 102400, 102400), QCryptographicHash::Md5).toHex();
        expected +=
            QString("<Part><PartNumber>%1</PartNumber><ETag>\"%2\"</ETag></Part>").arg(n).arg(md5.data());
    }
    expected += "</CompleteMultipartUpload>";
    QCOMPARE(QString::fromStdString(storage.completion), count ? expected : QString());
}

void TestUploadRetry::flow_failures_data() {
    QTest::addColumn<FlowMode>("mode");
    QTest::addColumn<int>("heads");
    QTest::addColumn<int>("patches");
    QTest::addColumn<QString>("error");  // empty: success

    const QString unavailable = QString(upload::text::server_error()) + "503";
    QTest::newRow("server keeps part of each PATCH") << FlowMode::KeepsPart << -1 << 4 << "";
    QTest::newRow("PATCH always unavailable")
        << FlowMode::PatchUnavailable << upload::max_attempts << upload::max_attempts << unavailable;
    QTest::newRow("HEAD always unavailable")
        << FlowMode::HeadUnavailable << upload::max_attempts << 0 << unavailable;
}

void TestUploadRetry::flow_failures() {
    QFETCH(FlowMode, mode);
    QFETCH(int, heads);  // -1: not counted
    QFETCH(int, patches);
    QFETCH(QString, error);
    FlakyFlowServer server(mode);
    QByteArray data = pattern_bytes(3 * FlakyFlowServer::kept_per_patch + 1, 23);
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "flow.uto6", data).toStdString();
    item.key = "42-flow.uto6";
    item.url = server.url(item.key);
    m_upload->flow_upload(&item);
    QVERIFY(item.wait(60));

    std::lock_guard<std::mutex> guard(server.lock);
    QCOMPARE(QString::fromStdString(item.error), error);
    QCOMPARE(item.succeeded, error.isEmpty());
    QCOMPARE(server.patches, patches);
    if (heads >= 0)
        QCOMPARE(server.heads, heads);
    if (item.succeeded) {
        QCOMPARE(QByteArray::fromStdString(server.stored), data);
        QCOMPARE(item.progress.back(), std::make_pair(data.size(), data.size()));
    }
}

void TestUploadRetry::a_refusal_cut_into_the_sending_says_why() {
    // The server answered (its storage is unreachable) and closed the connection
    // while the body was still on its way: the reason is the server's, not a
    // network fault ("Send failure: Broken pipe").
    StorageGoneServer server;
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "gone.uto6", pattern_bytes(16 << 20, 29)).toStdString();
    item.key = "42-gone.uto6";
    item.url = server.url(item.key);
    m_upload->flow_upload(&item);
    QVERIFY(item.wait(60));
    QVERIFY(!item.succeeded);
    QCOMPARE(QString::fromStdString(item.error),
             QString(upload::text::server_error()) + "503（storage unavailable）");
    QVERIFY(server.patches > 0);
}

void TestUploadRetry::local_file_shrinks_data() {
    // The file is cut short while its bytes are on the way: the upload ends
    // with the local reason at once, with no further request for that body.
    QTest::addColumn<QString>("target");  // "flow" or "storage"
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("cut_at");  // bytes sent when the file is cut to half
    const int MiB = 1024 * 1024;
    QTest::newRow("bandwidth server") << "flow" << 8 * MiB << 0 << 2 * MiB;
    QTest::newRow("object storage, one PUT") << "storage" << 4 * MiB << 8 * MiB << MiB;
    QTest::newRow("object storage, parts") << "storage" << 2 * MiB << 102400 << 200 * 1024;
}

void TestUploadRetry::local_file_shrinks() {
    QFETCH(QString, target);
    QFETCH(int, size);
    QFETCH(int, part);
    QFETCH(int, cut_at);
    FlakyFlowServer flow(FlowMode::Healthy);
    FlakyStorage storage(Mode::Healthy);
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "shrinks.uto6", pattern_bytes(size, 29)).toStdString();
    item.key = "42-shrinks.uto6";
    item.url = flow.url(item.key);
    item.part = part;
    item.storage = {storage.endpoint(), "vod", "id", "secret"};
    item.truncate_at = cut_at;
    item.truncate_to = size / 2;
    if (target == "flow")
        m_upload->flow_upload(&item);
    else
        m_upload->oss_upload(&item);
    QVERIFY(item.wait(60));
    QVERIFY(!item.succeeded);
    QCOMPARE(QString::fromStdString(item.error), QString(upload::text::read_failed()) +
                                                     "文件在上传过程中变短了：" +
                                                     QString::fromStdString(item.path));
    std::lock_guard<std::mutex> flow_guard(flow.lock);
    std::lock_guard<std::mutex> storage_guard(storage.lock);
    QVERIFY(flow.patches <= 1);
    for (const auto& attempts : storage.attempts) QCOMPARE(attempts.second, 1);
}

QTEST_GUILESS_MAIN(TestUploadRetry)
#include "tst_uploadretry.moc"
