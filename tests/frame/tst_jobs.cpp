// Request jobs: the worker/call_back road, its error boxes and the id counter.
#include <QSignalSpy>
#include <QtTest>
#include <json/value.h>
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "modulehost.h"
#include "messagerecorder.h"
#include "share/inet.h"

// Sends a request through a job and checks that it ends in either a parsed reply or one message
// box. start gives get_asy to run_worker, get_asy calls do_get on the job, and do_get makes the
// request; a good reply reaches handle_reply, which emits sg_finished. road drives this for each
// row with a FakeNet and a manager of its own. The jobs and their ids live in the one NetMgr
// instance, shared by all the tests.
class ProbeJob : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;
    void start() { run_worker(&ProbeJob::get_asy); }
    static void* get_asy(void* job) {
        static_cast<ProbeJob*>(job)->do_get();
        return nullptr;
    }
    void do_get() {
        Json::Value body;
        body["tkey"] = "utoencrypt_win_version";
        request(&share::INet::get_configs, body);
    }
    Json::Value reply;

protected:
    void handle_reply(const Json::Value& value, QString&) override {
        // Stored before the signal, so whoever reacts to sg_finished finds the reply in place.
        reply = value;
        emit sg_finished(id);
    }
};

class TestJobs : public QObject {
    Q_OBJECT
private slots:
    void ids_are_shared();
    void road_data();
    void road();
    void slot_result_frees_only_known_jobs();
};

void TestJobs::ids_are_shared() {
    // Expects an unused counter, so this test must run before any that creates a job.
    QCOMPARE(NetMgr::instance()->get_id(), 1);
    QCOMPARE(NetMgr::instance()->create_job<ProbeJob>()->id, 2);
    QCOMPARE(NetMgr::instance()->get_id(), 3);
}

void TestJobs::road_data() {
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("box");  // empty: no box and sg_finished once
    // FakeNet is not registered in this row, so its ok and reply values play no part.
    QTest::newRow("module missing") << false << true << "{}"
                                    << "网络模块未加载成功！";
    QTest::newRow("module error text") << true << false << "无法连接服务器"
                                       << "无法连接服务器";
    QTest::newRow("empty reply") << true << true << ""
                                 << "parser json failed. ";
    QTest::newRow("not json") << true << true << "<html>"
                              << "parser json failed. ";
    QTest::newRow("reply") << true << true << R"({"configs":[]})"
                           << "";
}

void TestJobs::road() {
    QFETCH(bool, loaded);
    QFETCH(bool, ok);
    QFETCH(QString, reply);
    QFETCH(QString, box);
    uto::Mgr mgr;
    app_mgr = &mgr;
    auto* net = new FakeNet(ok, reply.toStdString());
    if (loaded)
        mgr.add_module(net);
    MessageRecorder boxes;
    auto* job = NetMgr::instance()->create_job<ProbeJob>();
    QSignalSpy finished(job, &NetObject::sg_finished);
    job->start();
    // Either outcome ends the wait; the exact counts below then tell which one came and that it
    // came once.
    QTRY_VERIFY(boxes.count() > 0 || finished.count() > 0);
    QTest::qWait(50);  // nothing more arrives
    if (box.isEmpty()) {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toInt(), job->id);
        QCOMPARE(boxes.count(), 0);
        QVERIFY(job->reply.isMember("configs"));
        QVERIFY(QString::fromStdString(net->received).contains("\"tkey\" : \"utoencrypt_win_version\""));
    } else {
        QCOMPARE(finished.count(), 0);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.boxes()[0].title, QString("提示"));
        QCOMPARE(boxes.boxes()[0].text, box);
    }
    // A registered FakeNet is left to the manager; one that was never added is freed here.
    if (!loaded)
        delete net;
    app_mgr = nullptr;
}

void TestJobs::slot_result_frees_only_known_jobs() {
    auto* job = NetMgr::instance()->create_job<ProbeJob>();
    QPointer<ProbeJob> watch(job);
    NetMgr::instance()->slot_result(987654);
    QVERIFY(watch);
    // QPointer turns null when its object is destroyed. It is checked with no event loop in
    // between, so slot_result must delete the job at once, not later.
    NetMgr::instance()->slot_result(job->id);
    QVERIFY(!watch);
    QVERIFY(!NetMgr::instance()->job(job->id));
}

QTEST_GUILESS_MAIN(TestJobs)
#include "tst_jobs.moc"
