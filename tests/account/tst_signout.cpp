// Signing out while uploads wait or run: the queue stops, nothing is started
// without an account, and the account-less store never raises the fatal
// "未配置" box.
#include <memory>
#include <thread>
#include <vector>
#include <QPointer>
#include <QtTest>
#include "course/items/uploaditem.h"
#include "course/items/uploadmgr.h"
#include "course/items/videoitem.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "share/iupload.h"
#include "share/iuser.h"

namespace {

class FakeUpLoad : public share::IUpLoad {
public:
    std::string name() override { return "UpLoad"; }
    void flow_upload(share::IUpFile* item) override { started << item; }
    void oss_upload(share::IUpFile* item) override { started << item; }
    bool flow_upload_file(std::string, std::string, std::string, std::string&) override { return false; }
    bool oss_upload_file(std::string, std::string, std::string, std::string, std::string, std::string,
                         std::string, std::string&) override {
        return false;
    }
    QList<share::IUpFile*> started;
};

// The fatal path ends the process with exit code 0, which a test run would
// count as passed: here it aborts instead.
QStringList boxes;
int answer_box(const uto::MessageRequest& request) {
    if (request.title == "错误")
        qFatal("fatal box after sign-out: %s", qPrintable(request.text));
    boxes << request.text;
    return request.escape;
}

void sign_in() {
    global_data->set_value("account_id", 7);
    global_data->set_value("upload_type", 5);
    global_data->set_value("flow_ip", "127.0.0.1:17680");
}

void tick(UpLoadMgr& queue) {
    QTimerEvent event(queue.timer_id());
    QCoreApplication::sendEvent(&queue, &event);
}

}  // namespace

class TestSignOut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sign_out_stops_the_queue();
    void job_queued_after_sign_out_is_dropped();

private:
    FakeUpLoad* module = nullptr;
    std::vector<std::unique_ptr<VideoItem>> jobs;
    VideoItem* new_job();
};

void TestSignOut::initTestCase() {
    auto* mgr = new uto::Mgr;
    module = new FakeUpLoad;
    QVERIFY(mgr->add_module(module));
    app_mgr = mgr;
    global_data = new GData;
    uto::set_message_handler(&answer_box);
}

VideoItem* TestSignOut::new_job() {
    jobs.emplace_back(new VideoItem);
    jobs.back()->set_uto_path(QString("/data/out/v%1.mp4.uto6").arg(jobs.size()));
    jobs.back()->set_upload_key(QString("7-key%1.uto6").arg(jobs.size()));
    return jobs.back().get();
}

void TestSignOut::sign_out_stops_the_queue() {
    sign_in();
    UpLoadMgr& queue = *UpLoadMgr::instance();  // the one every sign-out reaches
    QList<VideoItem*> added;
    for (int i = 0; i < 5; ++i) {
        added << new_job();
        QVERIFY(queue.add(added.last()));
    }
    for (int i = 0; i < 3; ++i) tick(queue);
    QCOMPARE(queue.running(), 3);
    QCOMPARE(queue.waiting(), 2);
    QList<QPointer<UpLoadItem>> running;
    for (share::IUpFile* item : module->started) running << dynamic_cast<UpLoadItem*>(item);

    QVERIFY(app_mgr->user()->logout());
    QCOMPARE(queue.timer_id(), 0);
    QCOMPARE(queue.waiting(), 0);
    QCOMPARE(queue.running(), 0);
    for (const QPointer<UpLoadItem>& item : running) QVERIFY(item->is_cancelled());
    QTRY_COMPARE(added[4]->upload_text(), QString("已退出登录，上传已取消"));
    QCOMPARE(added[0]->upload_text(), QString("已退出登录，上传已取消"));

    // The module ends the cancelled uploads from its threads: no box, the items are freed.
    for (const QPointer<UpLoadItem>& item : running)
        std::thread([&item] { item->on_upload_error(1, "上传已取消"); }).join();
    for (const QPointer<UpLoadItem>& item : running) QTRY_VERIFY(item.isNull());
    tick(queue);  // a tick that was already due: nothing starts, nothing reads the empty store
    QCOMPARE(module->started.size(), 3);
    QCOMPARE(boxes, QStringList());
    QCOMPARE(added[0]->upload_text(), QString("已退出登录，上传已取消"));  // not overwritten

    // Signed in again, the same jobs upload when they are started again.
    sign_in();
    QVERIFY(queue.add(added[0]));
    QVERIFY(queue.timer_id() != 0);
    tick(queue);
    QCOMPARE(module->started.size(), 4);
    app_mgr->user()->logout();
}

void TestSignOut::job_queued_after_sign_out_is_dropped() {
    // An encryption that outlives the sign-out queues its upload afterwards.
    module->started.clear();
    global_data->clear();
    UpLoadMgr& queue = *UpLoadMgr::instance();
    VideoItem* late = new_job();
    QVERIFY(queue.add(late));
    tick(queue);
    QCOMPARE(module->started.size(), 0);
    QCOMPARE(queue.waiting(), 0);
    QCOMPARE(queue.timer_id(), 0);
    QTRY_COMPARE(late->upload_text(), QString("已退出登录，上传已取消"));
    QCOMPARE(boxes, QStringList());
}

QTEST_GUILESS_MAIN(TestSignOut)
#include "tst_signout.moc"
