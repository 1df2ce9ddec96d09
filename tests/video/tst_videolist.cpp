// The video list of a section against a real course server: order, order
// editing with its delayed request, rename, move and delete; and the work
// list's close confirmation.
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "frame/mgr.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/filelistjob.h"
#include "course/nets/getcourselist.h"
#include "course/others/addvideoform.h"
#include "course/others/tablewidgetitem.h"
#include "course/others/videotablewidget.h"
#include "frame/net/netmgr.h"
#include "messagerecorder.h"
#include "programhost.h"
#include "share/iuser.h"
#include "testserver.h"

namespace {

// Call it right after start(), before control returns to the event loop: the spy counts emissions
// from its own creation on, so an earlier one would be missed. True means the finished signal came
// within 15 seconds, not that the job succeeded.
bool wait_job(NetObject* job) {
    QSignalSpy done(job, &NetObject::sg_finished);
    return done.wait(15000) || done.count() > 0;
}

// The name is built from the uuid, so "five" shows as "five.mp4" in the name column. Sections and
// chapters get the ending too, which is why a chapter "H" is expected as "H.mp4".
tree::ItemData* record(const QString& uuid, int category, const QString& parent, int order) {
    auto* r = new tree::ItemData;
    r->uuid = uuid;
    r->name = uuid + ".mp4";
    r->category = category;
    r->parent_uuid = parent;
    r->order_num = order;
    return r;
}

QStringList names(const VideoTableWidget& table) {
    QStringList shown;
    for (int row = 0; row < table.rowCount(); ++row) shown << table.item(row, VideoTableWidget::kNameColumn)->text();
    return shown;
}

}  // namespace

// Qt Test runs the slots in the order declared here, and they share one server, one account and
// section S, so each change to the stored files carries over. order_editing leaves three=4,
// five=5, one=9; rename then renames "three", the first row; move_and_delete moves that file to T
// and deletes "five", leaving "one". Moving a slot changes which file the others meet in row 0.
class TestVideoList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rows_in_order();
    void order_editing();
    void rename();
    void move_and_delete();
    void new_rows_follow_the_largest_order();
    void rows_of_one_name_show_their_source();
    void closing_a_busy_work_list_asks();
    void unfinished_work_is_offered_data();
    void unfinished_work_is_offered();

private:
    tree::ItemList server_files(const QString& uuid);
    void show_section(VideoTableWidget& table);

    // Declared before host so that it is destroyed after it: the program side is torn down while
    // its server still exists.
    TestServer server;
    ProgramHost host;
    tree::ItemData* section = nullptr;
    tree::ItemData* other_section = nullptr;
};

void TestVideoList::initTestCase() {
    // The spy in server_files stores the list argument of a signal, which needs the type known to
    // Qt's meta-type system.
    qRegisterMetaType<tree::ItemList>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.add_account("lister", "pw"));
    QVERIFY2(host.start(server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("lister", "pw"), qPrintable(host.error()));
    // Course, sections and files are stored in this order, each request waited for, because each
    // layer names the one before as its parent. A failure here makes Qt Test skip the test
    // functions.
    tree::ItemData* course = record("C", tree::kCourse, "0", 999);
    auto* add_course = NetMgr::instance()->create_job<AddCourseEx>();
    add_course->start(course, nullptr);
    QVERIFY(wait_job(add_course));
    section = record("S", tree::kSection, "C", 1);
    other_section = record("T", tree::kSection, "C", 2);
    auto* add = NetMgr::instance()->create_job<AddCourse>();
    add->start({section, other_section});
    QVERIFY(wait_job(add));
    // Three registered files with keys 5, 1 and 3.
    tree::ItemList files;
    // Both this insertion order and the alphabet give five, one, three, so a list showing one,
    // three, five can only have sorted by order number. make_pair turns the literals into
    // pointers; as arrays of different lengths the pairs would not share one type.
    for (auto [uuid, key] : {std::make_pair("five", 5), std::make_pair("one", 1), std::make_pair("three", 3)}) {
        tree::ItemData* file = record(uuid, tree::kFile, "S", key);
        file->size = 100;
        file->upload_finished = true;
        file->download_url = "http://127.0.0.1/upload/x";
        files << file;
    }
    auto* register_files = NetMgr::instance()->create_job<AddFiles>();
    register_files->start(files);
    QVERIFY(wait_job(register_files));
}

// Asks the server anew on each call, so the result shows what is stored, not what some table
// holds. A time-out gives an empty list, which looks the same as an empty section.
tree::ItemList TestVideoList::server_files(const QString& uuid) {
    auto* job = NetMgr::instance()->create_job<GetCourseList>(true);
    // The spy is attached before start(), so the reply cannot slip past it.
    QSignalSpy listed(job, &GetCourseList::sg_list);
    auto* node = new tree::ItemData;
    node->uuid = uuid;
    job->start(uuid, node);
    listed.wait(15000);
    return listed.isEmpty() ? tree::ItemList() : listed[0][0].value<tree::ItemList>();
}

void TestVideoList::show_section(VideoTableWidget& table) {
    table.set_list("S", server_files("S"), 0);
}

void TestVideoList::rows_in_order() {
    VideoTableWidget table;
    tree::ItemList list = server_files("S");
    // Order 2 lies between one (1) and three (3), so sorting by number alone would put the chapter
    // in the second row.
    list << record("H", tree::kChapter, "C", 2);  // nodes come before all files
    table.set_list("S", list, 0);
    QCOMPARE(names(table), (QStringList{"H.mp4", "one.mp4", "three.mp4", "five.mp4"}));
    // Registered files show the server's facts.
    auto* size = qobject_cast<QLabel*>(table.cellWidget(1, VideoTableWidget::kSizeColumn));
    // 100 bytes is about 0.0001 M, which two decimals show as 0.00.
    QCOMPARE(size->text(), QString("0.00 M"));
    auto* upload = qobject_cast<QLabel*>(table.cellWidget(1, VideoTableWidget::kUploadColumn));
    QCOMPARE(upload->text(), QString("已上传"));
    QVERIFY(!table.cellWidget(0, VideoTableWidget::kOperateColumn));  // the chapter row has no buttons
}

void TestVideoList::order_editing() {
    VideoTableWidget table;
    show_section(table);
    QTableWidgetItem* order = table.item(0, VideoTableWidget::kOrderColumn);  // "one"
    // Below 1 is refused: the old number comes back.
    order->setText("0");
    QCOMPARE(order->text(), QString("1"));
    // The same number changes nothing; a new one is stored a second later, once.
    order->setText("1");
    QCOMPARE(names(table).first(), QString("one.mp4"));
    // 9 is above the 3 and 5 of the other files, so the row moves from first to last.
    order->setText("9");
    QCOMPARE(names(table), (QStringList{"three.mp4", "five.mp4", "one.mp4"}));  // re-sorted at once
    // Row 0 is now "three"; 4 keeps it ahead of "five". Two different files have changed by now,
    // and the delayed request must not lose the first change to the second.
    table.item(0, VideoTableWidget::kOrderColumn)->setText("4");  // a second change within the second
    auto stored = [this] {
        QMap<QString, int> keys;
        for (tree::ItemData* f : server_files("S")) keys[f->uuid] = f->order_num;
        // value() gives 0 for a uuid that is not in the map, so an empty reply counts as not
        // stored yet and the check is tried again.
        return keys.value("one") == 9 && keys.value("three") == 4;
    };
    // The polling also runs the event loop, without which the table's delayed request would never
    // go out. The table has to stay alive until then.
    QTRY_VERIFY_WITH_TIMEOUT(stored(), 10000);
}

void TestVideoList::rename() {
    VideoTableWidget table;
    show_section(table);
    QTableWidgetItem* name = table.item(0, VideoTableWidget::kNameColumn);
    const QString before = name->text();
    name->setText("  ");
    QCOMPARE(name->text(), before);  // blanks restore the name
    name->setText("  New  ");
    QCOMPARE(name->text(), QString("New"));
    // The cell changes at once but the server later, so the stored name is polled for.
    auto renamed = [this] {
        for (tree::ItemData* f : server_files("S"))
            if (f->name == "New")
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(renamed(), 10000);
}

void TestVideoList::move_and_delete() {
    VideoTableWidget table;
    show_section(table);
    const int before = table.rowCount();
    // Move the first file to the other section, as the list's move does.
    tree::ItemData* moved = table.job_of_row(0)->data();
    // A file's section is its parent_uuid alone; this changes the record and the update job sends
    // it. The table is not told, so it has to be filled again before its rows are counted.
    moved->parent_uuid = "T";
    auto* update = NetMgr::instance()->create_job<UpdateFiles>();
    update->start({moved});
    QVERIFY(wait_job(update));
    QCOMPARE(server_files("T").size(), 1);

    // Delete a registered file: the server forgets it.
    show_section(table);
    QCOMPARE(table.rowCount(), before - 1);
    const QString gone = table.job_of_row(0)->data()->uuid;
    table.slot_delete(table.item(0, VideoTableWidget::kNameColumn));
    QCOMPARE(table.rowCount(), before - 2);
    // With three files at the start, one moved and one deleted, a single file remains. The row
    // goes at once, the server's record only after the request, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(server_files("S").size(), before - 2, 10000);

    // A row never registered goes without a request; a work list never deletes from the server.
    VideoTableWidget local;
    local.set_local(true);
    local.set_list("S", server_files("S"), 0);
    local.slot_delete(local.item(0, VideoTableWidget::kNameColumn));
    // That no request was sent cannot be polled for. This wait runs the event loop long enough for
    // a wrong one to go out, which would bring the count from 1 to 0.
    QTest::qWait(300);
    QCOMPARE(server_files("S").size(), before - 2);
}

void TestVideoList::new_rows_follow_the_largest_order() {
    // A section whose files 4 and 5 were deleted.
    VideoTableWidget section_list;
    tree::ItemList shown;
    for (int order : {1, 2, 3, 6, 7}) shown << record(QString("f%1").arg(order), tree::kFile, "S", order);
    section_list.set_list("S", shown, 0);
    // The largest number counts, not the number of rows: five rows would suggest 6, which is
    // already taken.
    QCOMPARE(section_list.largest_order(), 7);
    VideoTableWidget work;
    work.set_local(true);
    // The section's largest number, 7, is handed over as the starting point, so the first new row
    // gets 8.
    work.set_list("S", {}, section_list.largest_order());
    QTemporaryDir dir;
    auto add = [&](const QString& name) {
        QFile picture(dir.filePath(name));
        // Inside a lambda a failed QVERIFY records the failure but leaves only the lambda; the
        // test itself goes on.
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write("x") == 1);
        picture.close();
        work.slot_add_item(1, picture.fileName());
    };
    auto orders = [&] {
        QList<int> taken;
        for (int row = 0; row < work.rowCount(); ++row) taken << work.job_of_row(row)->data()->order_num;
        return taken;
    };
    add("a.png");
    add("b.png");
    QCOMPARE(orders(), (QList<int>{8, 9}));
    // A number freed in the work list is not handed out again beside the ones still taken.
    work.slot_delete(work.item(0, VideoTableWidget::kNameColumn));
    add("c.png");
    // After 8 is deleted, 9 is the largest still taken, so the new row gets 10. Counting rows
    // instead, 7 plus 2, would give 9 a second time.
    QCOMPARE(orders(), (QList<int>{9, 10}));
}

void TestVideoList::rows_of_one_name_show_their_source() {
    // 第1章/01.png and 第2章/01.png: the same name in two rows, told apart by
    // where each came from.
    VideoTableWidget work;
    work.set_local(true);
    work.set_list("S", {}, 0);
    QTemporaryDir dir;
    QStringList paths;
    for (const char* folder : {"第1章", "第2章"}) {
        QVERIFY(QDir(dir.path()).mkpath(folder));
        QFile picture(dir.filePath(QString(folder) + "/01.png"));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write("x") == 1);
        paths << picture.fileName();
        work.slot_add_item(1, picture.fileName());
    }
    QCOMPARE(names(work), (QStringList{"01.png", "01.png"}));
    QStringList tips;
    for (int row = 0; row < work.rowCount(); ++row)
        tips << work.item(row, VideoTableWidget::kNameColumn)->toolTip();
    // Row order is not the point here. Sorted, the tips line up with paths, as 第1章 comes before
    // 第2章.
    tips.sort();
    QCOMPARE(tips, QStringList({QDir::toNativeSeparators(paths[0]), QDir::toNativeSeparators(paths[1])}));
}

void TestVideoList::closing_a_busy_work_list_asks() {
    AddVideoForm form;
    QWidget frame;
    form.watch_frame(&frame);
    tree::ItemData* waiting = record("w", tree::kFile, "S", 1);
    auto* job = new VideoItem(1, waiting, false);
    form.table()->add_row(job);
    {
        MessageRecorder cancel(1);  // "取消"
        // A new event starts out accepted, so finding it not accepted shows that the form refused
        // the close. The event goes to the watched frame, not to the form.
        QCloseEvent close;
        QApplication::sendEvent(&frame, &close);
        QVERIFY(!close.isAccepted());
        QCOMPARE(cancel.boxes()[0].text, QString("加密上传未完成，是否确认退出！"));
        QCOMPARE(form.table()->rowCount(), 1);
    }
    MessageRecorder confirm(0);  // "确定": every job stops and no success box appears
    QCloseEvent close;
    QApplication::sendEvent(&frame, &close);
    QVERIFY(close.isAccepted());
    QCOMPARE(form.table()->rowCount(), 0);
    // The job is read after its row has gone, so the table must not destroy it on the spot when it
    // drops the row.
    QVERIFY(job->is_stopped());
    // The one box is the question itself; a success message would make it two.
    QCOMPARE(confirm.count(), 1);
}

void TestVideoList::unfinished_work_is_offered_data() {
    // The choice is the index of the button the recorder presses; rows is what the work list, and
    // later the journal, should hold.
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("rows");
    QTest::newRow("继续") << 0 << 1;
    QTest::newRow("放弃") << 1 << 0;
}

void TestVideoList::unfinished_work_is_offered() {
    QFETCH(int, choice);
    QFETCH(int, rows);
    uto::WorkJournal* journal = uto::WorkJournal::of_account(app_mgr->user()->account_id());
    QVERIFY(journal);
    // The journal belongs to the account, so entries from earlier work are cleared first;
    // otherwise the box would not say 1.
    for (const uto::JournalEntry& old : journal->entries()) journal->forget(old.uuid);
    QTemporaryDir dir;
    QFile picture(dir.filePath("slide.png"));
    QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write("x") == 1);
    picture.close();
    uto::JournalEntry entry;
    entry.uuid = "left-over";
    entry.source_path = picture.fileName();
    // Size and time are those of the file on disk, closed above, so the entry describes an
    // unchanged source.
    entry.source_size = 1;
    entry.source_mtime_ms = QFileInfo(picture).lastModified().toMSecsSinceEpoch();
    entry.section_uuid = "S";
    entry.name = "slide.png";
    entry.file_type = 5;
    entry.need_encrypt = false;
    // Nothing is to be encrypted, so the output is the source file itself.
    entry.output_path = picture.fileName();
    entry.upload_key = "1-left-over.png";
    QVERIFY(journal->save(entry));
    AddVideoForm form;
    MessageRecorder boxes(choice);
    // True means that the question was asked, whichever answer was given: both data rows expect
    // it.
    QVERIFY(form.offer_resume());
    QCOMPARE(boxes.boxes().value(0).text, QString("有 1 个未完成的视频，是否继续？"));
    QCOMPARE(form.table()->rowCount(), rows);
    QCOMPARE(form.is_working(), rows > 0);
    if (rows > 0)
        QCOMPARE(form.table()->job_of_row(0)->data()->uuid, QString("left-over"));
    // Stopping is not declining: the entry of a resumed job has to survive this, as the journal
    // check below shows.
    form.table()->stop_all();
    // Declining forgets the work; going on keeps it until it is done.
    QCOMPARE(journal->unfinished().size(), rows);
    for (const uto::JournalEntry& old : journal->entries()) journal->forget(old.uuid);
    QVERIFY(!form.offer_resume());  // nothing left: no question
}

// Creates the QApplication that the widgets need. The moc include after it is required because a
// class with Q_OBJECT is defined in this .cpp.
QTEST_MAIN(TestVideoList)
#include "tst_videolist.moc"
