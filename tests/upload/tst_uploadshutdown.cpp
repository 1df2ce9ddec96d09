// Deleting the upload module while uploads run: every upload ends with one
// report before the deletion returns, requests that their peer never answers
// are cancelled, a multipart abort in flight is given up after a short grace,
// and no thread of the module outlives it (the test process goes on and ends
// cleanly).
#include <QTemporaryDir>
#include <QtTest>

#include "fakestores.h"
#include "faultyrelay.h"
#include "fixtures.h"
#include "modulefakes.h"
#include "outcome.h"

class TestUploadShutdown : public QObject {
    Q_OBJECT
private slots:
    void delete_while_uploading_data();
    void delete_while_uploading();
};

void TestUploadShutdown::delete_while_uploading_data() {
    QTest::addColumn<bool>("storage");       // else the bandwidth server
    QTest::addColumn<QString>("request");    // the request the peer never answers
    QTest::addColumn<bool>("user_cancels");  // the user cancels first; the module goes during the abort
    QTest::newRow("bandwidth server: HEAD unanswered") << false << "HEAD" << false;
    QTest::newRow("bandwidth server: PATCH in flight") << false << "PATCH" << false;
    QTest::newRow("object storage: a part unanswered") << true << "PUT" << false;
    QTest::newRow("object storage: abort unanswered") << true << "DELETE" << true;
}

void TestUploadShutdown::delete_while_uploading() {
    QFETCH(bool, storage);
    QFETCH(QString, request);
    QFETCH(bool, user_cancels);
    FlakyFlowServer flow(FlowMode::Healthy);
    FlakyStorage store(Mode::Healthy);
    FaultyRelay relay(storage ? store.port() : flow.port(), FaultyRelay::Fault::stall, request.toStdString());
    FakeNet net;
    net.token = "session-token";
    FakeMgr mgr;
    mgr.modules["NetWork"] = &net;
    ModuleLoader loader;
    QString error;
    share::IUpLoad* module = loader.load(&mgr, error);
    QVERIFY2(module, qPrintable(error));

    QTemporaryDir dir;
    FakeItem item;
    item.path = write_fixture(dir.path(), "large.uto6", pattern_bytes(24 * 1024 * 1024, 71)).toStdString();
    item.key = "42-large.uto6";
    item.url = "http://127.0.0.1:" + std::to_string(relay.port()) + "/upload/" + item.key;
    item.part = 102400;
    item.storage = {"http://127.0.0.1:" + std::to_string(relay.port()), "vod", "id", "secret"};
    if (user_cancels)
        item.cancel_at = 1024 * 1024;
    if (storage)
        module->oss_upload(&item);
    else
        module->flow_upload(&item);
    QTRY_VERIFY_WITH_TIMEOUT(relay.struck(), 30000);

    loader.unload();
    std::lock_guard<std::mutex> guard(item.lock);
    QVERIFY(item.ended);
    QCOMPARE(QString::fromStdString(item.error), QString(upload::text::cancelled()));
    QCOMPARE(item.reports_after_end, 0);
    if (user_cancels)
        QCOMPARE(relay.matching(), 1);  // the abort was given up, not tried again
}

QTEST_GUILESS_MAIN(TestUploadShutdown)
#include "tst_uploadshutdown.moc"
