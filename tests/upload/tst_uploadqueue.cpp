// The upload queue and its items, with a fake upload module standing in.
#include <functional>
#include <memory>
#include <thread>
#include <QPointer>
#include <QtTest>
#include "course/items/uploaditem.h"
#include "course/items/uploadmgr.h"
#include "course/items/videoitem.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "messagerecorder.h"
#include "share/iupload.h"

namespace {

// Records what it is asked to do instead of uploading. The two asynchronous entry points store the
// item and return without reporting, so an upload stays open until a test calls the item's
// on_upload_ methods itself; the two blocking ones log their arguments and answer at once.
class FakeUpLoad : public share::IUpLoad {
public:
    std::string name() override { return "UpLoad"; }
    void flow_upload(share::IUpFile* item) override { started << Start{item, "flow"}; }
    void oss_upload(share::IUpFile* item) override { started << Start{item, "oss"}; }
    bool flow_upload_file(std::string local_path, std::string object_name, std::string base_url,
                          std::string& error) override {
        calls << QString::fromStdString("flow " + local_path + " " + object_name + " " + base_url);
        // Filled in on success as well, so a test can see that the text is handed on whatever the
        // result is.
        error = "flow refused";
        // The object name is the switch: "refuse" makes the call fail, other names succeed.
        return object_name != "refuse";
    }
    bool oss_upload_file(std::string local_path, std::string object_name, std::string bucket, std::string id,
                         std::string secret, std::string endpoint, std::string base_url,
                         std::string& error) override {
        calls << QString::fromStdString("oss " + local_path + " " + object_name + " " + bucket + " " + id +
                                        " " + secret + " " + endpoint + " " + base_url);
        error = "oss refused";
        return object_name != "refuse";
    }

    // The pointer does not own the item. Finished items are freed from the event loop, so an entry
    // may outlive what it points to and must not be dereferenced after that.
    struct Start {
        share::IUpFile* item;
        QString kind;
    };
    QList<Start> started;
    QStringList calls;
};

// Reports from another thread, as the module does.
void from_module(const std::function<void()>& report) {
    // Joining keeps the references captured by the lambda valid for the whole call. Effects that
    // reach the main thread through its event loop show up later, which is why callers follow with
    // QTRY_ checks.
    std::thread(report).join();
}

struct Jobs {
    explicit Jobs(int count) {
        for (int i = 0; i < count; ++i) {
            list.emplace_back(new VideoItem);
            list.back()->set_uto_path(QString("/data/out/v%1.mp4.uto6").arg(i));
            list.back()->set_upload_key(QString("42-key%1.uto6").arg(i));
        }
    }
    // The caller gets a borrowed pointer, and the index is not checked against the count.
    VideoItem* operator[](int i) { return list[static_cast<size_t>(i)].get(); }
    std::vector<std::unique_ptr<VideoItem>> list;
};

}  // namespace

// Managers, module and settings are created once and shared, while the queue and the box recorder
// belong to a single test. Most tests drive the queue through tick(), so starts happen at known
// points.
class TestUploadQueue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void timer_drives_the_queue();
    void at_most_three_running();
    void adding_twice();
    void removing();
    void progress_and_success();
    void upload_types_data();
    void upload_types();
    void failures_free_their_slot();
    void upload_file_data();
    void upload_file();
    void item_answers_from_the_account();

private:
    // One dispatch tick, without waiting for the timer.
    void tick(UpLoadMgr& queue);
    UpLoadMgr* manual_queue();
    UpLoadItem* item_of(int started_index);

    // Lives for the whole run because the global app_mgr points to it between tests.
    uto::Mgr* m_mgr = nullptr;
    uto::Mgr* m_bare = nullptr;  // a manager without an upload module
    FakeUpLoad* m_module = nullptr;
    std::unique_ptr<UpLoadMgr> m_queue;
    std::unique_ptr<MessageRecorder> m_boxes;
};

void TestUploadQueue::initTestCase() {
    m_mgr = new uto::Mgr;
    m_bare = new uto::Mgr;
    m_module = new FakeUpLoad;
    // Only m_mgr receives the module; m_bare stays without one for the rows that need it missing.
    QVERIFY(m_mgr->add_module(m_module));
    app_mgr = m_mgr;
    global_data = new GData;
}

// Runs before each test and each data row, undoing what the previous one changed: app_mgr may
// still point to m_bare, and the settings may select another upload type.
void TestUploadQueue::init() {
    app_mgr = m_mgr;
    global_data->clear();
    // Type 5 is the default here and leads to flow uploads, with addresses built from flow_ip.
    global_data->set_value("upload_type", 5);
    global_data->set_value("flow_ip", "127.0.0.1:17680");
    m_module->started.clear();
    m_module->calls.clear();
    m_boxes = std::make_unique<MessageRecorder>();
}

void TestUploadQueue::cleanup() {
    // Destroying the queue ends its timer, which could otherwise fire while a later test runs the
    // event loop.
    m_queue.reset();
    m_boxes.reset();
}

// sendEvent delivers directly, so whatever the tick starts is already in the module's list on
// return. The event carries the id the queue reports, also in tests that killed the real timer.
void TestUploadQueue::tick(UpLoadMgr& queue) {
    QTimerEvent event(queue.timer_id());
    QCoreApplication::sendEvent(&queue, &event);
}

// Replaces and destroys any earlier queue; m_queue keeps ownership of the returned one.
UpLoadMgr* TestUploadQueue::manual_queue() {
    m_queue = std::make_unique<UpLoadMgr>();
    return m_queue.get();
}

// The index counts starts, not jobs: after a retry, start 4 can belong to job 0. The item must
// still be alive, since the cast inspects the object.
UpLoadItem* TestUploadQueue::item_of(int started_index) {
    return dynamic_cast<UpLoadItem*>(m_module->started.at(started_index).item);
}

void TestUploadQueue::timer_drives_the_queue() {
    UpLoadMgr queue;
    Jobs jobs(1);
    // No timer exists until the first add(); startTimer never returns 0 on success, so 0 can stand
    // for "not running".
    QCOMPARE(queue.timer_id(), 0);
    QVERIFY(queue.add(jobs[0]));
    QVERIFY(queue.timer_id() != 0);
    QTRY_COMPARE(m_module->started.size(), 1);
    QCOMPARE(m_module->started[0].kind, QString("flow"));
    QCOMPARE(item_of(0)->file_url(), std::string("http://127.0.0.1:17680/upload/42-key0.uto6"));
    QCOMPARE(item_of(0)->local_path(), std::string("/data/out/v0.mp4.uto6"));
    QCOMPARE(item_of(0)->object_name(), std::string("42-key0.uto6"));
}

void TestUploadQueue::at_most_three_running() {
    UpLoadMgr* queue = manual_queue();
    Jobs jobs(4);
    for (int i = 0; i < 4; ++i) QVERIFY(queue->add(jobs[i]));
    // The QTRY_ checks below run the event loop, where a real tick could start the fourth job
    // before the test looks.
    queue->killTimer(queue->timer_id());  // the test ticks by hand from here on
    // One tick starts at most one job, and with three running further ticks start none: 1, 2, 3,
    // then 3 and 3.
    for (int expected : {1, 2, 3, 3, 3}) {
        tick(*queue);
        QCOMPARE(m_module->started.size(), expected);
    }
    QCOMPARE(queue->running(), 3);
    QCOMPARE(queue->waiting(), 1);
    // Jobs start in the order they were added.
    for (int i = 0; i < 3; ++i) QCOMPARE(item_of(i)->video(), jobs[i]);

    QSignalSpy all_done(queue, &UpLoadMgr::sg_AllUploadfinished);
    // A QPointer turns null when the item is deleted, which makes the deletion observable without
    // touching freed memory.
    QPointer<UpLoadItem> first = item_of(0);
    from_module([&] { first->on_upload_finished("42-key0.uto6", "", ""); });
    QTRY_COMPARE(queue->running(), 2);
    QTRY_VERIFY(first.isNull());  // freed from the event loop
    tick(*queue);
    QCOMPARE(m_module->started.size(), 4);
    QCOMPARE(item_of(3)->video(), jobs[3]);
    // One upload has ended but three are still running, so the queue is not done.
    QCOMPARE(all_done.count(), 0);
}

void TestUploadQueue::adding_twice() {
    UpLoadMgr* queue = manual_queue();
    Jobs jobs(1);
    QVERIFY(queue->add(jobs[0]));
    QVERIFY(!queue->add(jobs[0]));
    QCOMPARE(queue->waiting(), 1);
    tick(*queue);
    // The refused second add() must leave no entry behind, so this tick has nothing to start.
    tick(*queue);
    QCOMPARE(m_module->started.size(), 1);
    // Once it is uploading, adding it again queues a second upload.
    QVERIFY(queue->add(jobs[0]));
    tick(*queue);
    QCOMPARE(m_module->started.size(), 2);
}

void TestUploadQueue::removing() {
    UpLoadMgr* queue = manual_queue();
    Jobs jobs(2);
    queue->add(jobs[0]);
    queue->add(jobs[1]);
    // Job 0 takes the single tick below and job 1 stays waiting, which gives one job in each state
    // to remove.
    queue->killTimer(queue->timer_id());
    tick(*queue);
    QPointer<UpLoadItem> running = item_of(0);

    queue->remove(jobs[1]);  // only waiting
    QCOMPARE(queue->waiting(), 0);
    QCOMPARE(queue->running(), 1);
    QVERIFY(!running->is_cancelled());

    queue->remove(jobs[0]);
    // The slot is free at once, although the cancelled item lives on until the module reports its
    // end.
    QCOMPARE(queue->running(), 0);
    QVERIFY(running->is_cancelled());
    // The module ends the cancelled upload: no box, the item is freed.
    from_module([&] { running->on_upload_error(1, "上传已取消"); });
    QTRY_VERIFY(running.isNull());
    QCOMPARE(m_boxes->count(), 0);
    // The error text of a cancelled upload must not reach the video either.
    QVERIFY(jobs[0]->upload_text().isEmpty());
}

void TestUploadQueue::progress_and_success() {
    UpLoadMgr* queue = manual_queue();
    Jobs jobs(1);
    queue->add(jobs[0]);
    queue->killTimer(queue->timer_id());
    QSignalSpy all_done(queue, &UpLoadMgr::sg_AllUploadfinished);
    tick(*queue);
    // A plain pointer is enough because the item is not used after it has reported success.
    UpLoadItem* item = item_of(0);
    // 25 of 200 is 12.5 percent, shown with two decimals as "12.50%".
    from_module([&] { item->on_upload_progress(0, 200, 25); });
    QTRY_COMPARE(jobs[0]->upload_text(), QString("12.50%"));
    from_module([&] { item->on_upload_finished("42-key0.uto6", "", ""); });
    QTRY_VERIFY(jobs[0]->upload_finished());
    QCOMPARE(jobs[0]->download_url(), QString("http://127.0.0.1:17680/upload/42-key0.uto6"));
    // Read without waiting, so the signal has to be out by the time the wait for upload_finished()
    // ends. With a single job, its success also completes the queue.
    QCOMPARE(all_done.count(), 1);
    QCOMPARE(m_boxes->count(), 0);
}

void TestUploadQueue::upload_types_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("module");
    QTest::addColumn<QString>("started");  // kind of upload, or empty
    QTest::addColumn<QString>("refusal");  // the "错误" box, or empty

    QTest::newRow("5 bandwidth server") << 5 << true << "flow"
                                        << "";
    QTest::newRow("2 object storage") << 2 << true << "oss"
                                      << "";
    QTest::newRow("4 object storage") << 4 << true << "oss"
                                      << "";
    QTest::newRow("1 refused") << 1 << true << ""
                               << "七牛云上传已经不再支持，请联系管理员！";
    QTest::newRow("3 refused") << 3 << true << ""
                               << "七牛云上传已经不再支持，请联系管理员！";
    // The module name is spelled differently in the messages for types 5 and 2, and the comparison
    // is exact, so each row carries its own text.
    QTest::newRow("5 without module") << 5 << false << ""
                                      << "upload 未加载成功！";
    QTest::newRow("2 without module") << 2 << false << ""
                                      << "UpLoad 未加载成功！";
    QTest::newRow("7 nothing") << 7 << true << ""
                               << "";
}

void TestUploadQueue::upload_types() {
    QFETCH(int, type);
    QFETCH(bool, module);
    QFETCH(QString, started);
    QFETCH(QString, refusal);
    global_data->set_value("upload_type", type);
    // Has to happen before the tick, since that is when the job is started or refused.
    if (!module)
        app_mgr = m_bare;
    UpLoadMgr* queue = manual_queue();
    Jobs jobs(1);
    queue->add(jobs[0]);
    tick(*queue);

    QCOMPARE(m_module->started.size(), started.isEmpty() ? 0 : 1);
    if (!started.isEmpty())
        QCOMPARE(m_module->started[0].kind, started);
    // Nothing that was not started holds a slot.
    QCOMPARE(queue->running(), started.isEmpty() ? 0 : 1);
    // The box must appear during the tick itself, as no event loop has run since; the video's text
    // below may arrive later.
    QCOMPARE(m_boxes->count(), refusal.isEmpty() ? 0 : 1);
    if (!refusal.isEmpty()) {
        QCOMPARE(m_boxes->boxes()[0].title, QString("错误"));
        QCOMPARE(m_boxes->boxes()[0].text, refusal);
        QCOMPARE(m_boxes->boxes()[0].buttons, QStringList{"确定"});
        QTRY_COMPARE(jobs[0]->upload_text(), refusal);
        QVERIFY(queue->add(jobs[0]));  // starting the job again retries it
    }
}

void TestUploadQueue::failures_free_their_slot() {
    UpLoadMgr* queue = manual_queue();
    Jobs jobs(4);
    for (int i = 0; i < 4; ++i) queue->add(jobs[i]);
    queue->killTimer(queue->timer_id());
    for (int i = 0; i < 3; ++i) tick(*queue);
    // Progress and error are both reported before the main event loop runs again, so the error
    // text has to win over the 40 percent.
    for (int i = 0; i < 3; ++i) {
        UpLoadItem* item = item_of(i);
        from_module([&] { item->on_upload_progress(0, 100, 40); });
        from_module([&] { item->on_upload_error(3, "连接上传服务器失败"); });
    }
    QTRY_COMPARE(queue->running(), 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(jobs[i]->upload_text(), QString("连接上传服务器失败"));  // not a stale "40.00%"
    // One box per failed upload, titled "error", unlike the refusals in upload_types().
    QCOMPARE(m_boxes->count(), 3);
    QCOMPARE(m_boxes->boxes()[0].title, QString("error"));
    QCOMPARE(m_boxes->boxes()[0].text, QString("连接上传服务器失败"));

    tick(*queue);
    QCOMPARE(m_module->started.size(), 4);
    QCOMPARE(item_of(3)->video(), jobs[3]);
    QVERIFY(queue->add(jobs[0]));  // the failed job can be started again
    tick(*queue);
    // Starts 0 to 2 failed and start 3 was the fourth job, so the retry of job 0 is start 4.
    QCOMPARE(item_of(4)->video(), jobs[0]);
}

void TestUploadQueue::upload_file_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("module");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("error");

    // The expected call is the module's log line, arguments joined by spaces. For type 5 the base
    // address is flow_ip followed by /images/.
    QTest::newRow("bandwidth server")
        << 5 << true << "42-a.png" << true << "flow /tmp/a.png 42-a.png http://127.0.0.1:17680/images/"
        << "flow refused";
    QTest::newRow("bandwidth server refuses")
        << 5 << true << "refuse" << false << "flow /tmp/a.png refuse http://127.0.0.1:17680/images/"
        << "flow refused";
    // The image domain is set without a trailing slash and gains one on the way to the module.
    QTest::newRow("object storage") << 2 << true << "42-a.png" << true
                                    << "oss /tmp/a.png 42-a.png vod id sec oss.example http://img.example/"
                                    << "oss refused";
    QTest::newRow("no module") << 5 << false << "42-a.png" << false << ""
                               << "";
    // This type never reaches the module, and the caller's text keeps the value it had before the
    // call.
    QTest::newRow("Qiniu") << 1 << true << "42-a.png" << false << ""
                           << "stale";
}

void TestUploadQueue::upload_file() {
    QFETCH(int, type);
    QFETCH(bool, module);
    QFETCH(QString, name);
    QFETCH(bool, result);
    QFETCH(QString, call);
    QFETCH(QString, error);
    global_data->set_value("upload_type", type);
    // The storage settings are present in every row, so the upload type alone decides the route.
    // Splitting at "=" works as long as no value contains that character.
    for (const char* key : {"ali_bucket=vod", "ali_accessid=id", "ali_accesskeysecret=sec",
                            "ali_endpoint=oss.example", "ali_imgdomain=http://img.example"}) {
        const QStringList pair = QString(key).split('=');
        global_data->set_value(pair[0], pair[1]);
    }
    if (!module)
        app_mgr = m_bare;
    // A prefilled text tells an error that was written from one that was left alone.
    std::string text = "stale";
    QCOMPARE(UpLoadMgr::upload_file("/tmp/a.png", name.toStdString(), text), result);
    QCOMPARE(m_module->calls, call.isEmpty() ? QStringList() : QStringList{call});
    QCOMPARE(QString::fromStdString(text), error);
}

void TestUploadQueue::item_answers_from_the_account() {
    global_data->set_value("upload_type", 2);
    for (const char* key : {"ali_bucket=vod", "ali_accessid=id", "ali_accesskeysecret=sec",
                            "ali_endpoint=oss.example", "ali_videodomain=https://v.example"}) {
        const QStringList pair = QString(key).split('=');
        global_data->set_value(pair[0], pair[1]);
    }
    QTemporaryDir dir;
    // The space and the Chinese characters exercise the conversion of the path to a std::string.
    QFile file(dir.path() + "/视频 1.mp4.uto6");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing flushes the three bytes to disk before the hash is computed from the file.
    file.close();
    Jobs jobs(1);
    jobs[0]->set_uto_path(file.fileName());
    UpLoadItem item(jobs[0]);
    QCOMPARE(item.upload_type(), 2);
    // Type 2 joins the video domain and the key with a slash, without the /upload/ that type 5
    // inserts.
    QCOMPARE(item.file_url(), std::string("https://v.example/42-key0.uto6"));
    QCOMPARE(item.ali_bucket() + " " + item.ali_accessid() + " " + item.ali_accesskeysecret() + " " +
                 item.ali_endpoint(),
             std::string("vod id sec oss.example"));
    global_data->set_part_size(1 << 20);
    QCOMPARE(item.part_size(), 1 << 20);
    // The same item now answers differently, so the part size is looked up at call time rather
    // than stored. Zero falls back to 204800 bytes, which is 200 * 1024.
    global_data->set_part_size(0);
    QCOMPARE(item.part_size(), 204800);
    // local_path() uses the local 8-bit encoding, so it has to be decoded the same way before
    // comparing.
    QCOMPARE(QString::fromLocal8Bit(item.local_path().c_str()), file.fileName());
    item.compute_hash();
    // Tied to the content "abc"; changing the bytes written above requires a new expected value.
    QCOMPARE(item.hash(), QString("FqmZPjZHBoFquj4lcXhQwmyc0Nid"));
}

// Runs on a QCoreApplication: timers and queued calls work, but no widget can be created, so boxes
// have to end in the recorder.
QTEST_GUILESS_MAIN(TestUploadQueue)
#include "tst_uploadqueue.moc"
