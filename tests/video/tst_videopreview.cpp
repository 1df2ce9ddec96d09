// The preview of a protected video from its row in a section's list, against a
// real course server, the real modules and the real `utovault serve`: played
// from the local protected file and from the bandwidth server, byte for byte;
// ended with its row and with the sign-out; refused with a message, starting
// nothing, when the file or the key cannot be had; the key never in the tool's
// arguments, environment or address. Opened addresses are recorded, never shown.
#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include "course/data/itemdata.h"
#include "course/items/encryptconfig.h"
#include "course/items/newfile.h"
#include "course/items/preview.h"
#include "course/items/videoitem.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/getcourselist.h"
#include "course/others/addvideoform.h"
#include "course/others/operateform.h"
#include "course/others/videotablewidget.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "messagerecorder.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "share/iuser.h"
#include "testserver.h"
#include "ui_addvideoform.h"
#include "ui_operateform.h"

namespace {

// The tests run from a folder of their own, not beside the tool.
QString real_tool() {
    return qEnvironmentVariable("UTO_BIN_DIR") + "/utovault";
}

// Waits until the preview has ended its try, serving or failed: both come
// within moments, so the bound only ends a hang. Never a QTRY on the outcome:
// a failed QTRY waits twice its time-out again before it reports.
bool tried(const uto::Preview* preview) {
    return QTest::qWaitFor(
        [preview] {
            return preview->state() == uto::Preview::kIdle || preview->state() == uto::Preview::kServing;
        },
        30000);
}

// A process's arguments or environment, NUL-separated as the kernel keeps them.
QByteArray proc_file(qint64 pid, const char* name) {
    QFile file(QString("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestVideoPreview : public QObject {
    Q_OBJECT
public slots:
    // The desktop's handler for http addresses during the test.
    void record_url(const QUrl& url) { opened << url.toString(); }

private slots:
    void initTestCase();
    void cleanup();
    void source_choice_data();
    void source_choice();
    void plays_the_source_data();
    void plays_the_source();
    void refused_data();
    void refused();
    void sign_out_stops_the_preview();

private:
    // A section's list showing `record`, and the preview its menu started.
    uto::Preview* preview_row(VideoTableWidget& table, tree::ItemData* record);

    TestServer server;
    ProgramHost host;
    QTemporaryDir dir;
    QString video;
    QString protected_file;
    tree::ItemData* course = nullptr;
    tree::ItemData* published = nullptr;  // the encrypted, uploaded, registered video
    QStringList opened;
};

void TestVideoPreview::initTestCase() {
    qRegisterMetaType<tree::ItemList>();
    QDesktopServices::setUrlHandler("http", this, "record_url");
    uto::Preview::set_tool(real_tool());
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.add_account("viewer", "pw"));
    QVERIFY2(host.start(server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("viewer", "pw"), qPrintable(host.error()));

    tree::ItemData* fresh = node("pv-course", tree::kCourse, "0");
    auto* add_course = NetMgr::instance()->create_job<AddCourseEx>();
    add_course->start(fresh, nullptr);
    QVERIFY(wait_job(add_course));
    tree::ItemData* chapter = node("pv-chapter", tree::kChapter, fresh->uuid);
    tree::ItemData* section = node("pv-section", tree::kSection, chapter->uuid);
    auto* add = NetMgr::instance()->create_job<AddCourse>();
    add->start({chapter, section});
    QVERIFY(wait_job(add));
    auto* read = NetMgr::instance()->create_job<GetCourse>(nullptr);
    read->start();
    QVERIFY(wait_job(read));
    for (tree::ItemData* record : read->records()) {
        if (record->uuid == fresh->uuid)
            course = record;
    }
    QVERIFY(course && course->id > 0);

    video = dir.filePath("src/第一课 preview.mp4");
    QDir().mkpath(dir.filePath("src"));
    QDir().mkpath(dir.filePath("out"));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25", "-c:v", "mpeg4", video}));
    {
        MessageRecorder boxes;
        AddVideoForm dialog;
        dialog.set_target(course->id, section, "course/chapter/section", 0);
        dialog.apply_save_path(dir.filePath("out"));
        dialog.add_files({video});
        QSignalSpy finished(&dialog, &AddVideoForm::sg_finished);
        dialog.form()->pushButton_encrypt_upload->click();
        QVERIFY(finished.wait(180000));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.boxes()[0].text, QString("加密并上传完成！"));
    }
    auto* list = NetMgr::instance()->create_job<GetCourseList>(true);
    QSignalSpy listed(list, &GetCourseList::sg_list);
    list->start(section->uuid, section);
    QVERIFY(listed.wait(15000));
    const tree::ItemList files = listed[0][0].value<tree::ItemList>();
    QCOMPARE(files.size(), 1);
    published = files[0];
    protected_file = dir.filePath("out/第一课 preview.mp4.uto6");
    QCOMPARE(published->uto_path, protected_file);
    QVERIFY(published->upload_finished);
}

void TestVideoPreview::cleanup() {
    uto::Preview::set_tool(real_tool());
    opened.clear();
    if (QFileInfo::exists(protected_file + ".aside"))
        QFile::rename(protected_file + ".aside", protected_file);
}

void TestVideoPreview::source_choice_data() {
    QTest::addColumn<int>("file_type");
    QTest::addColumn<QString>("uto_path");  // "<here>": a file that is there
    QTest::addColumn<QString>("upload_key");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<int>("upload_type");
    QTest::addColumn<QString>("expected");  // "<here>", an address, or the start of the message

    const QString http = "http://10.0.0.1:8080/upload/";
    const QString gone = "/nowhere/a.mp4.uto6";
    QTest::newRow("local file first") << 0 << "<here>"
                                      << "7-u.uto6" << true << 5 << "<here>";
    QTest::newRow("local file, not uploaded") << 0 << "<here>"
                                              << "7-u.uto6" << false << 5 << "<here>";
    QTest::newRow("local file, object storage") << 0 << "<here>"
                                                << "7-u.uto6" << true << 2 << "<here>";
    QTest::newRow("server copy") << 0 << gone << "7-u.uto6" << true << 5 << http + "7-u.uto6";
    QTest::newRow("upload unfinished") << 0 << gone << "7-u.uto6" << false << 5 << "找不到本地加密文件";
    QTest::newRow("object storage only")
        << 0 << gone << "7-u.uto6" << true << 2 << "找不到本地加密文件“/nowhere";
    // Paths and keys come from the server's records.
    QTest::newRow("relative path") << 0 << "a.mp4.uto6"
                                   << "7-u.uto6" << false << 5 << "找不到本地加密文件";
    QTest::newRow("folder") << 0 << "/tmp"
                            << "7-u.uto6" << false << 5 << "找不到本地加密文件";
    QTest::newRow("key climbing out") << 0 << gone << "../images/x" << true << 5 << "找不到本地加密文件";
    QTest::newRow("key with a query") << 0 << gone << "7-u.uto6?x=1" << true << 5 << "找不到本地加密文件";
    QTest::newRow("key with a slash") << 0 << gone << "a/b.uto6" << true << 5 << "找不到本地加密文件";
    QTest::newRow("empty key") << 0 << gone << "" << true << 5 << "找不到本地加密文件";
    QTest::newRow("first generation") << 0 << "<here>"
                                      << "7-u.uto5" << true << 5 << "该视频是第一代加密格式";
    QTest::newRow("a picture") << 5 << "<here>"
                               << "7-u.png" << true << 5 << "只有加密的视频可以预览";
}

// Which copy a preview reads, with files and keys from the server taken as hostile.
void TestVideoPreview::source_choice() {
    QFETCH(int, file_type);
    QFETCH(QString, uto_path);
    QFETCH(QString, upload_key);
    QFETCH(bool, uploaded);
    QFETCH(int, upload_type);
    QFETCH(QString, expected);
    tree::ItemData record;
    record.file_type = file_type;
    record.uto_path = uto_path == "<here>" ? protected_file : uto_path;
    record.upload_key = upload_key;
    record.upload_finished = uploaded;
    const uto::PreviewSource place = uto::preview_source(record, upload_type, "http://10.0.0.1:8080/upload/");
    if (expected == "<here>") {
        QCOMPARE(place.source, protected_file);
        QCOMPARE(place.error, QString());
    } else if (expected.startsWith("http")) {
        QCOMPARE(place.source, expected);
        QCOMPARE(place.error, QString());
    } else {
        QCOMPARE(place.source, QString());
        QVERIFY2(place.error.startsWith(expected), qPrintable(place.error));
    }
}

uto::Preview* TestVideoPreview::preview_row(VideoTableWidget& table, tree::ItemData* record) {
    table.set_course_id(course->id);
    table.set_list(record->parent_uuid, {record}, 0);
    auto* operate = qobject_cast<OperateForm*>(table.cellWidget(0, VideoTableWidget::kOperateColumn));
    if (!operate || operate->form()->tb_preview->isHidden())
        return nullptr;
    operate->form()->tb_preview->click();
    return table.preview_of_row(0);
}

void TestVideoPreview::plays_the_source_data() {
    QTest::addColumn<bool>("local");
    QTest::newRow("local protected file") << true;
    QTest::newRow("bandwidth server") << false;
}

void TestVideoPreview::plays_the_source() {
    QFETCH(bool, local);
    const QString aside = protected_file + ".aside";
    if (!local)
        QVERIFY(QFile::rename(protected_file, aside));
    MessageRecorder boxes;
    VideoTableWidget table;
    uto::Preview* preview = preview_row(table, published);
    QVERIFY(preview);
    QVERIFY(tried(preview));
    QCOMPARE(preview->state(), uto::Preview::kServing);
    const QString address = preview->address();
    QCOMPARE(opened, QStringList{address});
    QCOMPARE(QUrl(address).host(), QString("127.0.0.1"));
    QCOMPARE(md5_hex(http_get(address)), md5_hex(file_bytes(video)));

    // The tool read what the choice said, and the key is nowhere a process listing shows.
    const qint64 pid = preview->process_id();
    QVERIFY(pid > 0);
    const QList<QByteArray> arguments = proc_file(pid, "cmdline").split('\0');
    const QString source =
        local ? protected_file : "http://" + server.address() + "/upload/" + published->upload_key;
    QCOMPARE(QString::fromUtf8(arguments.value(arguments.size() - 2)), source);
    const int account = app_mgr->user()->account_id();
    const uto::KeyReply key = uto::fetch_content_key(uto::encryption_run(*published, account, course->id));
    QVERIFY(key.key.size() >= 32);
    QVERIFY(!proc_file(pid, "cmdline").contains(key.key.toUtf8()));
    QVERIFY(!proc_file(pid, "environ").contains(key.key.toUtf8()));
    QVERIFY(!address.contains(key.key));

    // Asking again opens the same address; no second tool.
    auto* operate = qobject_cast<OperateForm*>(table.cellWidget(0, VideoTableWidget::kOperateColumn));
    operate->form()->tb_preview->click();
    QCOMPARE(opened, (QStringList{address, address}));
    QCOMPARE(preview->process_id(), pid);

    // Deleting the row ends the preview.
    table.drop_row(0);
    QVERIFY(QTest::qWaitFor([&address] { return http_get(address) == "<error>"; }, 15000));
    QVERIFY(QTest::qWaitFor([pid] { return !QFileInfo::exists(QString("/proc/%1").arg(pid)); }, 15000));
    QCOMPARE(boxes.count(), 0);
}

void TestVideoPreview::refused_data() {
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("uto_path");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<QString>("tool");  // "": the real one
    QTest::addColumn<QString>("message");
    // Where nothing may start, the tool is one that cannot: a start would say so instead.
    const QString absent_tool = "/nowhere/utovault";
    QTest::newRow("local file missing, not uploaded")
        << ""
        << "/nowhere/lost.mp4.uto6" << false << absent_tool << "找不到本地加密文件“/nowhere/lost.mp4.uto6”";
    QTest::newRow("key refused") << "0"
                                 << "<here>" << true << absent_tool << "无法获取视频的内容密钥：视频标识无效";
    QTest::newRow("another video's key") << "pv-stranger"
                                         << "<here>" << true << ""
                                         << "预览失败：加密文件与该视频的密钥不符";
    // The tool's English stays in the log; the box says what happened in the program's language.
    QTest::newRow("damaged file") << ""
                                  << "<damaged>" << true << "" << "预览失败：加密文件已损坏或被改动";
    QTest::newRow("tool missing") << ""
                                  << "<here>" << true << absent_tool << "无法启动预览程序 /nowhere/utovault";
    // A stand-in tool that prints an address and keeps running: only one on this computer is opened.
    const QString refused_address = "预览程序没有给出有效的地址。";
    QTest::newRow("address on another host")
        << "" << "<here>" << true << "prints:http://192.0.2.1:8080/video" << refused_address;
    QTest::newRow("address with the loopback address as its user")
        << "" << "<here>" << true << "prints:http://127.0.0.1@192.0.2.1:8080/video" << refused_address;
    QTest::newRow("address on a host named like the loopback address")
        << "" << "<here>" << true << "prints:http://127.0.0.1.example:8080/video" << refused_address;
}

// A preview that cannot be had says why once, and leaves nothing running.
void TestVideoPreview::refused() {
    QFETCH(QString, uuid);
    QFETCH(QString, uto_path);
    QFETCH(bool, uploaded);
    QFETCH(QString, tool);
    QFETCH(QString, message);
    auto* record = new tree::ItemData(*published);
    if (!uuid.isEmpty())
        record->uuid = uuid;
    record->uto_path = uto_path == "<here>" ? protected_file : uto_path;
    if (uto_path == "<damaged>") {
        QByteArray bytes = file_bytes(protected_file);
        bytes[40] = char(bytes[40] ^ 0x5a);
        record->uto_path = dir.filePath("out/damaged.mp4.uto6");
        QFile damaged(record->uto_path);
        QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write(bytes) == bytes.size());
    }
    record->upload_finished = uploaded;
    QTemporaryDir stand_in;
    if (tool.startsWith("prints:")) {
        QFile script(stand_in.filePath("utovault"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' '" + tool.mid(7).toUtf8() + "'\nexec sleep 60\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        tool = script.fileName();
    }
    uto::Preview::set_tool(tool.isEmpty() ? real_tool() : tool);
    MessageRecorder boxes;
    VideoTableWidget table;
    uto::Preview* preview = preview_row(table, record);
    QVERIFY(preview);
    QVERIFY(tried(preview));
    QCOMPARE(preview->state(), uto::Preview::kIdle);
    // The box comes from the event loop, after the failure.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(boxes.count(), 1);
    const QString shown = boxes.boxes()[0].text;
    QVERIFY2(shown.startsWith(message), qPrintable(shown));
    QCOMPARE(preview->process_id(), qint64(0));
    QCOMPARE(opened, QStringList());
}

void TestVideoPreview::sign_out_stops_the_preview() {
    VideoTableWidget table;
    uto::Preview* preview = preview_row(table, published);
    QVERIFY(preview);
    QVERIFY(tried(preview));
    QCOMPARE(preview->state(), uto::Preview::kServing);
    const QString address = preview->address();
    QCOMPARE(md5_hex(http_get(address)), md5_hex(file_bytes(video)));
    const qint64 pid = preview->process_id();
    host.sign_out();
    QCOMPARE(preview->state(), uto::Preview::kIdle);
    QVERIFY(QTest::qWaitFor([&address] { return http_get(address) == "<error>"; }, 15000));
    // The tool itself ends too, not only its address.
    QVERIFY(QTest::qWaitFor([pid] { return !QFileInfo::exists(QString("/proc/%1").arg(pid)); }, 15000));
}

QTEST_MAIN(TestVideoPreview)
#include "tst_videopreview.moc"
