// The whole road from the add-video dialog to registered, uploaded, protected
// files, against a real course server with the real modules and library: to
// the bandwidth server and to object storage (Ceph's RADOS Gateway); then
// failures that must not be reported as success, and a sign-out in the middle.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <json/value.h>
#include "course/data/treejson.h"
#include "course/items/uploadmgr.h"
#include "course/items/videoitem.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/getcourselist.h"
#include "course/others/addvideoform.h"
#include "course/others/videotablewidget.h"
#include "frame/common/common.h"
#include "frame/gdata.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "frame/net/netcall.h"
#include "frame/net/netmgr.h"
#include "messagerecorder.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "cephstore.h"
#include "share/iconfig.h"
#include "share/inet.h"
#include "share/iuser.h"
#include "testserver.h"
#include "ui_addvideoform.h"
#include "vaultreader.h"

class TestVideoRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void road_data();
    void road();
    void failures_are_not_success();
    void a_bad_file_holds_up_nothing();
    void outputs_land_where_shown_and_never_replace_another();
    void sign_out_stops_the_road();
    void files_side_by_side_stay_within_the_space();
    void a_job_deleted_while_it_encrypts();
    void a_refused_key_ends_the_upload_that_went_along();
    void a_file_lost_on_disk_after_it_was_sent();
    void a_certificate_of_another_authority_is_refused();

private:
    // Signs in as `account` and makes a course with a chapter and a section.
    void prepare(const QString& account, const QString& prefix);
    // Runs the dialog over `paths` until the list stops; the boxes it showed.
    QStringList run_dialog(const QStringList& paths, int wait_ms = 180000);
    tree::ItemList server_files();

    TestServer server;
    CephStore store;
    ProgramHost host;
    QTemporaryDir dir;
    QString video, song, picture;
    tree::ItemData* course = nullptr;
    tree::ItemData* section = nullptr;
    AddVideoForm* dialog = nullptr;
};

void TestVideoRoad::initTestCase() {
    qRegisterMetaType<tree::ItemList>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.add_account("flow", "pw-flow"));
    QString error;
    QVERIFY2(store.start(error), qPrintable(error));
    qputenv("UTO_OSS_SECRET", store.secret().toUtf8());
    const QString endpoint = store.endpoint();
    QVERIFY(server.add_account(
        "oss", "pw-oss",
        {"--upload-type", "2", "--ali-accessid", store.access_id(), "--ali-bucket", CephStore::bucket,
         "--ali-endpoint", endpoint, "--ali-imgdomain", endpoint + "/" + CephStore::bucket + "/",
         "--ali-videodomain", endpoint + "/" + CephStore::bucket + "/", "--ali-savepath", ""}));
    QVERIFY2(host.start(server, {{"oss_dialect", "s3"}}), qPrintable(host.error()));
    video = dir.filePath("src/lesson one.mp4");
    song = dir.filePath("src/song.mp3");
    picture = dir.filePath("src/slide.png");
    QDir().mkpath(dir.filePath("src"));
    QDir().mkpath(dir.filePath("out"));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=5:size=320x240:rate=25", "-c:v", "mpeg4", video}));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", song}));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(picture, "PNG"));
    dialog = new AddVideoForm;
}

void TestVideoRoad::prepare(const QString& account, const QString& prefix) {
    host.sign_out();
    QVERIFY2(host.sign_in(account, "pw-" + account), qPrintable(host.error()));
    CourseSection made;
    QVERIFY(make_course_section(prefix, made));
    course = made.course;
    section = made.section;
}

QStringList TestVideoRoad::run_dialog(const QStringList& paths, int wait_ms) {
    MessageRecorder boxes;
    dialog->set_target(course->id, section, "course/chapter/section", 0);
    dialog->apply_save_path(dir.filePath("out"));
    dialog->add_files(paths);
    QSignalSpy finished(dialog, &AddVideoForm::sg_finished);
    dialog->form()->pushButton_encrypt_upload->click();
    finished.wait(wait_ms);
    QStringList texts;
    for (const uto::MessageRequest& box : boxes.boxes()) texts << box.text;
    return texts;
}

tree::ItemList TestVideoRoad::server_files() {
    return section_files(section);
}

void TestVideoRoad::road_data() {
    QTest::addColumn<QString>("account");
    QTest::newRow("bandwidth server") << "flow";
    QTest::newRow("object storage") << "oss";
}

void TestVideoRoad::road() {
    QFETCH(QString, account);
    prepare(account, account);
    const qint64 used_before = global_data->used_space();
    const QStringList boxes = run_dialog({video, song, picture});
    QCOMPARE(boxes.join(" | "), QString("加密并上传完成！"));
    QVERIFY(dialog->form()->pushButton_encrypt_upload->isEnabled());
    QVERIFY(dialog->table()->all_finished());

    const tree::ItemList files = server_files();
    QCOMPARE(files.size(), 3);
    qint64 stored = 0;
    for (tree::ItemData* file : files) {
        const bool encrypted = file->file_type == 0;
        const QString source = file->name == "lesson one.mp4" ? video
                               : file->name == "song.mp3"     ? song
                                                              : picture;
        // The protected file has a name of its own: the run before this one left one of the same source.
        const QString uploaded = encrypted ? file->uto_path : source;
        QVERIFY2(!encrypted || (QFileInfo(uploaded).absolutePath() == dir.filePath("out") &&
                                QFileInfo(uploaded).fileName().startsWith("lesson one") &&
                                uploaded.endsWith(".mp4.uto6")),
                 qPrintable(uploaded));
        QCOMPARE(file->size, QFileInfo(uploaded).size());
        QCOMPARE(file->md5, md5_hex(file_bytes(uploaded)));
        QCOMPARE(file->src_md5.isEmpty() || file->src_md5 == md5_hex(file_bytes(source)), true);
        QCOMPARE(file->duration, encrypted ? 5 : source == song ? 2 : 0);
        QCOMPARE(file->file_type, encrypted ? 0 : source == song ? 1 : 5);
        QVERIFY(file->upload_finished);
        stored += file->size;
        // The storage holds exactly the bytes of the local file.
        const QByteArray held =
            account == "oss" ? store.object(file->upload_key) : http_get(file->download_url);
        QCOMPARE(md5_hex(held), md5_hex(file_bytes(uploaded)));
        if (!encrypted)
            continue;
        // The stored protected file opens with the server's content key and gives the source back.
        QVERIFY(opens_to(*file, course->id, held, video, dir.path()));
    }
    // The account's used space moved by what was stored (asked once more after
    // registrations that went side by side).
    QTRY_COMPARE_WITH_TIMEOUT(global_data->used_space() - used_before, stored, 10000);
}

void TestVideoRoad::failures_are_not_success() {
    prepare("flow", "broken");
    // A source that is gone by the time its turn comes fails its encryption;
    // the list goes on with the next file and does not claim success.
    const QString doomed = dir.filePath("src/doomed.mp4");
    QVERIFY(QFile::copy(video, doomed));
    MessageRecorder boxes;
    dialog->set_target(course->id, section, "t", 0);
    dialog->apply_save_path(dir.filePath("out"));
    dialog->add_files({doomed, song});
    QVERIFY(QFile::remove(doomed));
    QSignalSpy finished(dialog, &AddVideoForm::sg_finished);
    dialog->form()->pushButton_encrypt_upload->click();
    QVERIFY(finished.wait(120000));
    // One box at the end with the library's reason; no "加密并上传完成！".
    QCOMPARE(boxes.count(), 1);
    QVERIFY2(boxes.boxes()[0].text.startsWith("1 个文件已完成，1 个文件未完成：\ndoomed.mp4："),
             qPrintable(boxes.boxes()[0].text));
    VideoTableWidget* table = dialog->table();
    QCOMPARE(table->job_of_row(0)->state(), int(VideoItem::kFailed));
    QCOMPARE(table->job_of_row(0)->row_texts().encrypt, QString("加密失败"));
    QCOMPARE(table->job_of_row(1)->state(), int(VideoItem::kFinished));
    QVERIFY(!table->all_finished());
    QVERIFY(dialog->form()->pushButton_encrypt_upload->isEnabled());  // ready to try again
    QVERIFY(!QFile::exists(dir.filePath("out/doomed.mp4.uto6")));
    QCOMPARE(server_files().size(), 1);
}

void TestVideoRoad::a_bad_file_holds_up_nothing() {
    // A text file under a video's name, first in the list: it is refused in its
    // row and the files after it go on; what did not get through is told once,
    // when nothing is left to do, and closing then has nothing to warn of.
    prepare("flow", "bad first");
    const QString notes = dir.filePath("src/x.mp4");
    QFile text(notes);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(QByteArray("Not a video.\n").repeated(100));
    text.close();
    VideoTableWidget* table = dialog->table();
    struct Box {
        QString text;
        bool mid_batch;
    };
    QList<Box> boxes;
    const uto::MessageHandler previous = uto::set_message_handler([&](const uto::MessageRequest& box) {
        bool busy = false;
        for (int row = 0; row < table->rowCount(); ++row) {
            const int state = table->job_of_row(row)->state();
            busy = busy || state == VideoItem::kWaiting || state == VideoItem::kRunning;
        }
        boxes.append({box.text, busy});
        return 0;
    });
    dialog->set_target(course->id, section, "t", 0);
    dialog->apply_save_path(dir.filePath("out"));
    dialog->add_files({notes, video, song});
    QSignalSpy finished(dialog, &AddVideoForm::sg_finished);
    dialog->form()->pushButton_encrypt_upload->click();
    const bool ended = finished.wait(180000);
    QWidget frame;
    dialog->watch_frame(&frame);
    frame.show();
    frame.close();
    uto::set_message_handler(previous);
    QVERIFY(ended);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QString("2 个文件已完成，1 个文件未完成：\nx.mp4：无法识别的媒体文件"));
    QVERIFY(!boxes[0].mid_batch);
    QVERIFY(!frame.isVisible());  // closed without a question
    const VideoItem* refused = table->job_of_row(table->row_of_job(table->work()->jobs().first()));
    QCOMPARE(refused->data()->name, QString("x.mp4"));
    const VideoItem::RowTexts texts = refused->row_texts();
    QCOMPARE(texts.encrypt, QString("无法识别"));
    QCOMPARE(texts.upload, QString("不上传"));
    QCOMPARE(texts.failure, QString("无法识别的媒体文件"));
    QCOMPARE(server_files().size(), 2);
}

void TestVideoRoad::outputs_land_where_shown_and_never_replace_another() {
    prepare("flow", "twice");
    const QString notes = dir.filePath("src/notes.mp4");  // text under a video's name
    QFile text(notes);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(QByteArray("Lecture notes, not a video.\n").repeated(100));
    text.close();
    const QString chosen = dir.filePath("chosen");
    QVERIFY(QDir().mkpath(chosen));
    MessageRecorder boxes;  // "是": the same file is added again
    dialog->set_target(course->id, section, "t", 0);
    dialog->apply_save_path(dir.filePath("out"));
    dialog->add_files({video});
    dialog->add_files({video, notes});
    // The folder changed after the files were added: the run writes where the dialog now says.
    dialog->apply_save_path(chosen);
    QSignalSpy finished(dialog, &AddVideoForm::sg_finished);
    dialog->form()->pushButton_encrypt_upload->click();
    QVERIFY(finished.wait(180000));
    QStringList texts;
    for (const uto::MessageRequest& box : boxes.boxes()) texts << box.text;
    QCOMPARE(texts, (QStringList{"lesson one.mp4 已在列表中，是否再次添加？",
                                 "2 个文件已完成，1 个文件未完成：\nnotes.mp4：无法识别的媒体文件"}));
    VideoTableWidget* table = dialog->table();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->job_of_row(2)->state(), int(VideoItem::kFailed));
    QCOMPARE(table->job_of_row(2)->row_texts().encrypt, QString("无法识别"));

    // Two records of one source, each with a protected file of its own in the chosen folder,
    // each opening with its own key; nothing of the text file was sent.
    const tree::ItemList files = server_files();
    QCOMPARE(files.size(), 2);
    QVERIFY(files[0]->uto_path != files[1]->uto_path);
    for (tree::ItemData* file : files) {
        QCOMPARE(QFileInfo(file->uto_path).absolutePath(), chosen);
        QCOMPARE(file->md5, md5_hex(file_bytes(file->uto_path)));
        QVERIFY(opens_to(*file, course->id, file_bytes(file->uto_path), video, dir.path()));
    }
    QCOMPARE(QDir(chosen).entryList(QDir::Files).size(), 2);
}

void TestVideoRoad::sign_out_stops_the_road() {
    prepare("flow", "leaving");
    // A video large enough to be still on its way when the account signs out.
    const QString big = dir.filePath("src/long.mp4");
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=60:size=1280x720:rate=25", "-c:v", "mpeg4", "-q:v",
                    "1", big}));
    MessageRecorder boxes;
    dialog->set_target(course->id, section, "t", 0);
    dialog->apply_save_path(dir.filePath("out"));
    dialog->add_files({big, song});
    dialog->form()->pushButton_encrypt_upload->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->table()->job_of_row(0)->state() == VideoItem::kRunning, 10000);
    app_mgr->user()->logout();
    VideoItem* first = dialog->table()->job_of_row(0);
    VideoItem* second = dialog->table()->job_of_row(1);
    QVERIFY(first->is_stopped() && second->is_stopped());
    QTest::qWait(3000);  // whatever was in flight has arrived by now
    // Neither got through, whether the second had started beside the first or not.
    for (const VideoItem* job : {first, second}) {
        QVERIFY(job->state() != VideoItem::kFinished);
        QVERIFY(!job->data()->on_server);
    }
    // Nothing reached the account.
    QVERIFY2(host.sign_in("flow", "pw-flow"), qPrintable(host.error()));
    QCOMPARE(server_files().size(), 0);
}

// Two files run side by side; each fits the account's space alone, both
// together do not: the second to start counts the first's, and is refused.
void TestVideoRoad::files_side_by_side_stay_within_the_space() {
    const QString first = dir.filePath("src/tight one.mp4");
    const QString second = dir.filePath("src/tight two.mp4");
    QVERIFY(QFile::copy(video, first) && QFile::copy(video, second));
    const qint64 size = QFileInfo(video).size();
    const QString endpoint = store.endpoint();
    QVERIFY(server.add_account(
        "tight", "pw-tight",
        {"--upload-type", "2", "--quota", QString::number(size + size / 2), "--ali-accessid", store.access_id(),
         "--ali-bucket", CephStore::bucket, "--ali-endpoint", endpoint, "--ali-imgdomain",
         endpoint + "/" + CephStore::bucket + "/", "--ali-videodomain", endpoint + "/" + CephStore::bucket + "/",
         "--ali-savepath", ""}));
    prepare("tight", "tight");
    MessageRecorder boxes;
    dialog->set_target(course->id, section, "course/chapter/section", 0);
    dialog->apply_save_path(dir.filePath("out"));
    // Added one at a time, so that the dialog's check of a choice sees each alone.
    dialog->add_files({first});
    dialog->add_files({second});
    QSignalSpy finished(dialog, &AddVideoForm::sg_finished);
    dialog->form()->pushButton_encrypt_upload->click();
    QVERIFY(finished.wait(120000));
    QCOMPARE(server_files().size(), 1);
    QCOMPARE(boxes.count(), 1);
    QVERIFY2(boxes.boxes()[0].text.contains("余量空间不足"), qPrintable(boxes.boxes()[0].text));
}

void TestVideoRoad::a_job_deleted_while_it_encrypts() {
    // The worker shares the encryption with the job; a job that goes away
    // mid-run must leave it to end on its own, and its reports must find nothing.
    prepare("flow", "deleted");
    const QString big = dir.filePath("src/big.mp4");
    QVERIFY(write_filled(big, 256, 'v'));
    auto* record = new tree::ItemData;
    record->uuid = "deleted-video";
    record->name = "big.mp4";
    record->file_path = big;
    record->src_size = QFileInfo(big).size();
    record->uto_path = dir.filePath("out/big.mp4.uto6");
    record->upload_key = QString("%1-deleted-video.uto6").arg(app_mgr->user()->account_id());
    auto* job = new VideoItem(course->id, record, true);
    job->run();
    QTRY_VERIFY_WITH_TIMEOUT(job->row_texts().encrypt.endsWith('%') && job->row_texts().encrypt != "0.00%",
                             20000);
    delete job;
    QTRY_COMPARE_WITH_TIMEOUT(uto::running_workers(), 0, 60000);
    QTest::qWait(100);                          // the worker's last reports, queued to a job that is gone
    QVERIFY(!QFile::exists(record->uto_path));  // stopped, so never completed under its name
    delete record;
}

void TestVideoRoad::a_refused_key_ends_the_upload_that_went_along() {
    // With the bandwidth server the upload starts with the encryption. The server
    // refuses the key of a record it cannot name, so no file will ever come: the
    // upload must end quietly, and a second start must not trip over the first.
    prepare("flow", "refused");
    MessageRecorder boxes;
    auto* record = new tree::ItemData;
    record->uuid = QString(200, 'u');  // longer than any identifier the server takes
    record->name = "lesson one.mp4";
    record->file_path = video;
    record->src_size = QFileInfo(video).size();
    record->uto_path = dir.filePath("out/refused.mp4.uto6");
    record->upload_key = QString("%1-refused-video.uto6").arg(app_mgr->user()->account_id());
    VideoItem job(course->id, record, true);
    for (int start = 0; start < 2; ++start) {
        QSignalSpy failed(&job, &VideoItem::sg_failed);
        job.reset_failed();
        job.run();
        QVERIFY(failed.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(UpLoadMgr::instance()->running(), 0, 10000);
    }
    QTest::qWait(300);  // a late report of either upload would show a box
    QVERIFY2(boxes.count() == 0, qPrintable(boxes.count() ? boxes.boxes()[0].text : QString()));
    QVERIFY(!QFile::exists(record->uto_path));
    delete record;
}

void TestVideoRoad::a_file_lost_on_disk_after_it_was_sent() {
    // The upload takes the last bytes as soon as the file is whole, while the file
    // on disk is still being flushed and named. Here the name is taken by a folder,
    // so the file on disk fails after the server may already hold it: the job must
    // say so, and the next start must make and send the file anew, not trip over
    // an upload that belongs to no local file.
    prepare("flow", "lost");
    // Large enough that the file on disk takes a while to flush, as a video does
    // (about 64 MiB of uncompressed frames).
    const QString taken = dir.filePath("src/taken.avi");
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=640x480:rate=25", "-c:v", "rawvideo",
                    "-pix_fmt", "yuv420p", taken}));
    QStringList first;
    {
        MessageRecorder boxes;
        dialog->set_target(course->id, section, "t", 0);
        dialog->apply_save_path(dir.filePath("out"));
        dialog->add_files({taken});
        // The name the record was given is taken after the fact.
        QVERIFY(QDir().mkpath(dialog->table()->job_of_row(0)->uto_path() + "/inside"));
        QSignalSpy finished(dialog, &AddVideoForm::sg_finished);
        dialog->form()->pushButton_encrypt_upload->click();
        QVERIFY(finished.wait(60000));
        for (const uto::MessageRequest& box : boxes.boxes()) first << box.text;
    }
    QCOMPARE(first.size(), 1);
    QVERIFY(first[0] != "加密并上传完成！");
    VideoItem* job = dialog->table()->job_of_row(0);
    const QString output = job->uto_path();
    QCOMPARE(job->state(), int(VideoItem::kFailed));
    QCOMPARE(job->row_texts().encrypt, QString("加密失败"));
    QVERIFY(job->row_texts().upload != "已上传");
    QCOMPARE(server_files().size(), 0);

    QVERIFY(QDir(output).removeRecursively());
    MessageRecorder boxes;
    QSignalSpy finished(dialog, &AddVideoForm::sg_finished);
    dialog->form()->pushButton_encrypt_upload->click();
    QVERIFY(finished.wait(60000));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].text, QString("加密并上传完成！"));
    const tree::ItemList files = server_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0]->md5, md5_hex(file_bytes(output)));
    QCOMPARE(md5_hex(http_get(files[0]->download_url)), md5_hex(file_bytes(output)));
}

// Over https (UTO_TEST_TLS=1) the program trusts the authority it is told to
// (SSL_CERT_FILE) and no other: the sign-in fails with the certificate's text.
void TestVideoRoad::a_certificate_of_another_authority_is_refused() {
    if (!TestServer::over_tls())
        QSKIP("over https only");
    const QByteArray trusted = qgetenv("SSL_CERT_FILE");
    const QByteArray other =
        QFileInfo(QString::fromLocal8Bit(trusted)).dir().filePath("other-ca.pem").toLocal8Bit();
    host.sign_out();
    qputenv("SSL_CERT_FILE", other);
    const bool signed_in = host.sign_in("flow", "pw-flow");
    qputenv("SSL_CERT_FILE", trusted);
    QVERIFY(!signed_in);
    QVERIFY2(host.error().contains(QString::fromUtf8("证书")), qPrintable(host.error()));
    QVERIFY2(host.sign_in("flow", "pw-flow"), qPrintable(host.error()));
}

QTEST_MAIN(TestVideoRoad)
#include "tst_videoroad.moc"
