// The video job without windows: the new-file rules, the row texts, the
// content-key request and the library's configuration, the add-video rules,
// and how a job stops and reports.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <json/value.h>
#include "course/items/failuresummary.h"
#include "course/items/addvideorules.h"
#include "course/items/encryptconfig.h"
#include "course/items/newfile.h"
#include "course/items/outputname.h"
#include "course/items/uploadmgr.h"
#include "course/items/videoformats.h"
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "course/items/worklist.h"
#include "frame/gdata.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "frame/net/netcall.h"

namespace {

// Sets only the length and writes no content, which is enough for rules that look at names and
// sizes. The path comes back even when the file could not be made, so a test that depends on the
// file must check it itself.
QString make_file(const QString& path, qint64 bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(bytes);
    return path;
}

Json::Value json(const char* text) {
    Json::Value value;
    uto::parse_json(text, value);
    return value;
}

}  // namespace

// The tests run in the order declared and share the global data and the upload queue. A test that
// runs a job therefore sets the storage space and account itself and does not count on what an
// earlier one left.
class TestVideoJob : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void formats_data();
    void formats();
    void kinds_data();
    void kinds();
    void new_file_records();
    void output_names_data();
    void output_names();
    void media_probe();
    void key_request_and_reply_data();
    void key_request_and_reply();
    void library_configurations();
    void row_texts();
    void failure_summary_data();
    void failure_summary();
    void stopping();
    void sent_file_whose_disk_copy_failed();
    void a_streamed_upload_counts_once_its_digests_are_known();
    void not_enough_storage_is_a_failure();
    void save_folder_checks();
    void selection_rules();
    void cleanupTestCase();

private:
    // Shared by all tests; those that make files mostly use a subfolder of their own, so that
    // names and folder listings do not mix.
    QTemporaryDir dir;
};

// Runs before every other test, since later ones write to global_data directly.
void TestVideoJob::initTestCase() {
    app_mgr = new uto::Mgr;
    global_data = new GData;
}

// The formatting calls are made here, while the table is built; formats() only compares the
// finished texts.
void TestVideoJob::formats_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1 MiB") << uto::format_megabytes(1048576) << "1.00 M";
    QTest::newRow("1.5 MiB") << uto::format_megabytes(1572864) << "1.50 M";
    // 3725 s is 1 × 3600 + 2 × 60 + 5, hence 01:02:05. The two leading spaces belong to the text.
    QTest::newRow("3725 s") << uto::format_duration(3725) << "  01:02:05";
    QTest::newRow("0 s") << uto::format_duration(0) << "  00:00:00";
    QTest::newRow("50 of 200") << uto::format_percent(50, 200) << "25.00%";
    // A total of zero must give 0.00% and not a division by zero; a job can report progress before
    // it knows its total.
    QTest::newRow("of nothing") << uto::format_percent(5, 0) << "0.00%";
}

void TestVideoJob::formats() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestVideoJob::kinds_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("type");
    // Suffixes count in either case, and type 0 goes with encryption here, while audio (1) and
    // pictures (5) are sent as they are.
    QTest::newRow("clip.MKV") << "/v/clip.MKV" << true << true << 0;
    QTest::newRow("a.mp4") << "/v/a.mp4" << true << true << 0;
    QTest::newRow("song.mp3") << "/v/song.mp3" << true << false << 1;
    QTest::newRow("cover.JPEG") << "/v/cover.JPEG" << true << false << 5;
    QTest::newRow("movie.mov") << "/v/movie.mov" << false << false << 0;
    // The name is the word mp4 without a dot, so it has no suffix and is refused.
    QTest::newRow("no suffix") << "/v/mp4" << false << false << 0;
}

void TestVideoJob::kinds() {
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    QFETCH(bool, encrypted);
    QFETCH(int, type);
    bool need_encrypt = false;
    // -1 is no type in the table, so an accepted file passes only if classify_file really sets the
    // value. For a refused file neither output is looked at.
    int file_type = -1;
    QCOMPARE(uto::classify_file(path, &need_encrypt, &file_type), accepted);
    if (accepted) {
        QCOMPARE(need_encrypt, encrypted);
        QCOMPARE(file_type, type);
    }
}

void TestVideoJob::new_file_records() {
    QDir().mkpath(dir.filePath("v"));
    uto::NewFile video;
    video.path = make_file(dir.filePath("v/a.MP4"), 3000);
    video.section_uuid = "S";
    video.save_dir = "/out";
    video.order_num = 4;
    video.account_id = 42;
    // Called without a place for the refusal: the file is only 3000 bytes long with no media in
    // it, yet a record still comes back.
    tree::ItemData* record = uto::new_file_record(video);
    QCOMPARE(record->uto_path, QString("/out/a.MP4.uto6"));
    QVERIFY(record->upload_key.startsWith("42-") && record->upload_key.endsWith(".uto6"));
    // "42-" is 3 characters, a uuid without braces 36 and ".uto6" 5, so the key has 44.
    QCOMPARE(record->upload_key.size(), 3 + 36 + 5);
    QCOMPARE(record->parent_uuid, QString("S"));
    QCOMPARE(record->name, QString("a.MP4"));
    QCOMPARE(record->src_size, qint64(3000));
    // The protected file does not exist yet, so its size is 0 and only the source size is known;
    // id -1 likewise marks a record the server has not numbered.
    QCOMPARE(record->size, qint64(0));
    QCOMPARE(record->id, -1);
    QCOMPARE(record->category, int(tree::kFile));
    QCOMPARE(record->duration, 0);  // not a video the probe can open
    QCOMPARE(record->order_num, 4);
    QString refusal;
    uto::new_file_record(video, &refusal);
    QCOMPARE(refusal, QString("无法识别的媒体文件"));
    // The key carries a uuid of its own, different from the record's, so neither can be derived
    // from the other.
    QVERIFY(record->uuid.size() == 36 && !record->upload_key.contains(record->uuid));

    // The copy keeps the section, folder and account; only what makes it an audio file is changed.
    uto::NewFile song = video;
    song.path = make_file(dir.filePath("v/song.tar.mp3"), 10);
    song.need_encrypt = false;
    song.file_type = uto::kAudioFile;
    tree::ItemData* audio = uto::new_file_record(song);
    QCOMPARE(audio->uto_path, audio->file_path);  // uploaded as it is
    QVERIFY(audio->upload_key.endsWith(".tar.mp3"));  // the complete suffix
    // Nothing is produced for a file sent as it is, so its final size is known at once: the 10
    // bytes of the source.
    QCOMPARE(audio->size, qint64(10));
    QCOMPARE(audio->file_type, 1);
}

void TestVideoJob::output_names_data() {
    QTest::addColumn<QStringList>("present");  // files already in the folder
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    // 246 + 4 for ".mp4" + 5 for ".uto6" makes 255. The limit counts bytes of the whole name, not
    // characters.
    const QString long_stem(246, 'a');  // with ".mp4.uto6": exactly 255 bytes
    // 82 × 3 = 246 bytes, the same length as the stem above with a third of the characters.
    const QString wide_stem = QString("第").repeated(82);  // 3 bytes a character: 255 bytes too
    QTest::newRow("free") << QStringList() << "big.mp4" << "big.mp4.uto6";
    QTest::newRow("taken once") << QStringList{"big.mp4.uto6"} << "big.mp4" << "big (2).mp4.uto6";
    // The first free number is taken: the plain name and (2) are there, so (3) is next.
    QTest::newRow("taken twice") << QStringList{"big.mp4.uto6", "big (2).mp4.uto6"} << "big.mp4"
                                 << "big (3).mp4.uto6";
    // Without an extension the number goes straight before ".uto6".
    QTest::newRow("no extension") << QStringList{"clip.uto6"} << "clip" << "clip (2).uto6";
    QTest::newRow("at the limit, free") << QStringList() << long_stem + ".mp4" << long_stem + ".mp4.uto6";
    // The number needs 4 bytes, so the stem gives up 4: 242 + 4 + 9 = 255. The number and both
    // suffixes stay whole.
    QTest::newRow("at the limit, taken") << QStringList{long_stem + ".mp4.uto6"} << long_stem + ".mp4"
                                         << QString(242, 'a') + " (2).mp4.uto6";
    QTest::newRow("past the limit") << QStringList() << QString(300, 'b') + ".mp4"
                                    << QString(246, 'b') + ".mp4.uto6";
    // 80 characters give 240 + 4 + 9 = 253 bytes. An 81st would make 256, and a character is never
    // cut in the middle, so the name ends 2 bytes short of the limit.
    QTest::newRow("wide characters, taken") << QStringList{wide_stem + ".mp4.uto6"} << wide_stem + ".mp4"
                                            << QString("第").repeated(80) + " (2).mp4.uto6";
}

void TestVideoJob::output_names() {
    QFETCH(QStringList, present);
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // Each row has its own folder, so files and names taken by one row cannot change the result of
    // another.
    const QString folder = dir.filePath(QString("names-%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    for (const QString& name : present) QVERIFY(!make_file(folder + "/" + name, 1).isEmpty() && QFile::exists(folder + "/" + name));
    const QString chosen = uto::choose_output_path(folder, source, ".uto6");
    QCOMPARE(QFileInfo(chosen).fileName(), expected);
    QCOMPARE(QFileInfo(chosen).absolutePath(), folder);
    // The name is one the file system takes, and the next record of the same source gets another.
    QFile output(chosen);
    // Creating the file proves that the name fits the file system, which a comparison of texts
    // alone would not show.
    QVERIFY2(output.open(QIODevice::WriteOnly), qPrintable(output.errorString()));
    // With the file gone again, only the memory of having handed the name out can keep the next
    // call from choosing it.
    output.remove();
    const QString next = uto::choose_output_path(folder, source, ".uto6");
    QVERIFY(next != chosen && !present.contains(QFileInfo(next).fileName()));
    // The second name is still held at this point; releasing the first one alone must be enough to
    // get it again.
    uto::release_output_path(chosen);
    QCOMPARE(uto::choose_output_path(folder, source, ".uto6"), chosen);  // given back, free again
}

void TestVideoJob::media_probe() {
    QDir().mkpath(dir.filePath("probe"));
    const QString song = dir.filePath("probe/song.mp3");
    // Needs the ffmpeg tool with its MP3 encoder on the machine. execute() returns a negative
    // number when the tool cannot start or crashes, so comparing with 0 covers that too.
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                                          "-c:a", "libmp3lame", song}),
             0);
    uto::NewFile audio;
    audio.path = song;
    audio.need_encrypt = false;
    audio.file_type = uto::kAudioFile;
    QString refusal;
    tree::ItemData* record = uto::new_file_record(audio, &refusal);
    // The probe reads the length from the media itself: three seconds of generated tone, kept as
    // whole seconds.
    QCOMPARE(record->duration, 3);
    QVERIFY(refusal.isEmpty());
    // Text under a media name, and an empty file: nothing a player could play.
    const QString text = dir.filePath("probe/notes.mp4");
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write(QByteArray("These are my lecture notes, not a video.\n").repeated(200));
    // Closed before the probe, which opens the file by its path and would otherwise miss bytes
    // still in the buffer.
    notes.close();
    for (const QString& path : {text, make_file(dir.filePath("probe/empty.mp3"), 0)}) {
        uto::NewFile file;
        file.path = path;
        file.save_dir = dir.filePath("probe");
        // The type follows the suffix, so the text file takes the road of an encrypted video and
        // the empty one that of audio sent as it is. Both must be refused with the same reason.
        file.file_type = path.endsWith(".mp3") ? uto::kAudioFile : uto::kVideoFile;
        file.need_encrypt = file.file_type == uto::kVideoFile;
        QString why;
        uto::new_file_record(file, &why);
        QCOMPARE(why, QString("无法识别的媒体文件"));
    }
}

void TestVideoJob::key_request_and_reply_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("version");
    QTest::newRow("key and version") << QByteArray(R"({"crypt_key":"ab12","video_version":2001})") << "" << "ab12"
                                     << 2001;
    // A reply without a key is not an error as such: the error text stays empty, so a caller must
    // test the key as well.
    QTest::newRow("no key") << QByteArray(R"({"video_version":2001})") << "" << "" << 2001;
    // A number is not turned into the text 12; a key of the wrong type reads as no key, and the
    // missing version as 0.
    QTest::newRow("key of the wrong type") << QByteArray(R"({"crypt_key":12})") << "" << "" << 0;
    // The space at the end belongs to the error text, and the comparison is exact.
    QTest::newRow("not json") << QByteArray("<html>") << "parser json failed. " << "" << 0;
}

void TestVideoJob::key_request_and_reply() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    QFETCH(QString, key);
    QFETCH(int, version);
    const uto::KeyReply read = uto::read_key_reply(reply.toStdString());
    QCOMPARE(read.error, error);
    QCOMPARE(read.key, key);
    QCOMPARE(read.video_version, version);
}

void TestVideoJob::library_configurations() {
    uto::EncryptionRun run;
    run.account_id = 42;
    run.course_id = 7;
    run.uuid = "U";
    run.file_path = "/v/a.mp4";
    run.uto_path = "/o/a.mp4.uto6";
    run.name = "a.mp4";
    // Larger than 4294967295, so a size squeezed into 32 bits anywhere on the way to the
    // configuration would show.
    run.src_size = 5000000000;
    run.ad_host = "www.example.com";
    run.legacy_key = "old";
    QVERIFY(uto::key_request(run) == json(R"({"busi_id":42,"busi_tag":2019,"course_id":7,"video_uuid":"U"})"));
    const Json::Value second = uto::second_generation_config(run, 2001);
    // The course id appears twice: as the number 7 in course_id and as the text "7" in video_id.
    const Json::Value expected_second = json(R"({"busi_id":42,"busi_tag":2019,"course_id":7,"video_uuid":"U",
        "video_id":"7","video_in":"/v/a.mp4","video_out":"/o/a.mp4.uto6","video_name":"a.mp4","video_dis":"",
        "video_ad_url":"www.example.com","video_app_version":"2.0.0","video_app_type":"windows",
        "app_author":"omra","video_width":0,"video_height":0,"video_duration":0,"video_filesize":5000000000,
        "video_version":2001,"checkpoints":true})");
    // Compared as written text: jsoncpp's own == also tells signed from unsigned numbers, which
    // the text does not show. Members are kept sorted by name, so the order in which they were set
    // does not matter.
    QCOMPARE(uto::write_json(second), uto::write_json(expected_second));
    // A run that goes on where an earlier one stopped names where that was.
    QVERIFY(!second.isMember("resume_from"));
    // The checkpoint must come through unchanged in both generations, including its character
    // outside ASCII, which toStdString() turns into UTF-8.
    run.checkpoint = "uto-checkpoint 1 tag=…";
    QCOMPARE(uto::second_generation_config(run, 2001)["resume_from"].asString(),
             run.checkpoint.toStdString());
    QCOMPARE(uto::first_generation_config(run)["resume_from"].asString(), run.checkpoint.toStdString());
    // Taken out again so that the checks below see a first-generation run that starts from the
    // beginning.
    run.checkpoint.clear();
    const Json::Value first = uto::first_generation_config(run);
    QCOMPARE(first["busi_id"].asString(), std::string("42"));  // text in the first generation
    QCOMPARE(first["busi_tag"].asInt(), 2018);
    QCOMPARE(first["video_version"].asInt(), 2000);
    QCOMPARE(first["video_width"].asInt(), 1920);
    // The first generation has neither the course nor the uuid of the video, which the second one
    // requires.
    QVERIFY(!first.isMember("course_id") && !first.isMember("video_uuid"));
    QCOMPARE(first["legacy_key"].asString(), std::string("old"));
    // The generation is told from the suffix of the name, in either case.
    QVERIFY(uto::is_first_generation("42-x.UTO5"));
    QVERIFY(!uto::is_first_generation("42-x.uto6"));
}

void TestVideoJob::row_texts() {
    tree::ItemData record;
    record.duration = 3725;
    record.src_size = 1048576;
    // The job works on the caller's record and does not copy it: the changes made to `record`
    // further down show in its texts. The record must therefore outlive the job.
    VideoItem job(7, &record, true);
    VideoItem::RowTexts texts = job.row_texts();
    QCOMPARE(texts.duration, QString("  01:02:05"));
    QCOMPARE(texts.size, QString("1.00 M"));
    QCOMPARE(texts.encrypt, QString("未加密"));
    QCOMPARE(texts.upload, QString("待上传"));
    // A total of 0 means that nothing is known yet, so the row keeps its waiting text instead of
    // showing 0.00%.
    job.slot_progress(0, 0, 0);
    QCOMPARE(job.row_texts().encrypt, QString("未加密"));
    job.slot_progress(0, 50, 200);
    QCOMPARE(job.row_texts().encrypt, QString("25.00%"));
    // The upload side hands over a finished text, which the row shows as it is.
    job.slot_upload_progress("12.50%", false);
    QCOMPARE(job.row_texts().upload, QString("12.50%"));
    QCOMPARE(job.row_texts().failure, QString());
    // A failed encryption puts the job in kFailed and its reason in the row; reset_failed() below
    // clears the reason again.
    job.slot_encrypted(false, "the source is gone", {}, {}, 0);
    QCOMPARE(job.row_texts().encrypt, QString("加密失败"));
    QCOMPARE(job.row_texts().failure, QString("the source is gone"));
    QCOMPARE(job.state(), int(VideoItem::kFailed));
    job.reset_failed();
    QCOMPARE(job.row_texts().failure, QString());  // waiting again
    // Once the record has a final size, the row shows it in place of the source's 1.00 M. The
    // finished texts come from the record too, since this job never completed a run.
    record.size = 3 * 1048576;
    record.upload_finished = true;
    texts = job.row_texts();
    QCOMPARE(texts.size, QString("3.00 M"));
    QCOMPARE(texts.encrypt, QString("已加密"));
    QCOMPARE(texts.upload, QString("已上传"));

    // A refused file is never sent: its row says so, and why.
    tree::ItemData text_file;
    // An empty record is enough here: the refusal alone decides all three texts.
    VideoItem refused(7, &text_file, true);
    refused.refuse("无法识别的媒体文件");
    texts = refused.row_texts();
    QCOMPARE(texts.encrypt, QString("无法识别"));
    QCOMPARE(texts.upload, QString("不上传"));
    QCOMPARE(texts.failure, QString("无法识别的媒体文件"));
}

void TestVideoJob::failure_summary_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<QStringList>("failed");  // "name|why"
    QTest::addColumn<QString>("summary");
    // The summary opens with the counts, then has one line for each reason with the names it
    // applies to. With nothing done, as in the next row, the first count is left out.
    QTest::newRow("one refused beside finished ones")
        << 2 << QStringList{"x.mp4|无法识别的媒体文件"}
        << "2 个文件已完成，1 个文件未完成：\nx.mp4：无法识别的媒体文件";
    QTest::newRow("one reason for two, none done")
        << 0 << QStringList{"a.mp4|连接失败", "b.mp4|连接失败"} << "2 个文件未完成：\na.mp4、b.mp4：连接失败";
    // c.mp4 joins the line of a.mp4 although b.mp4 failed between them; a reason keeps the place
    // of its first file.
    QTest::newRow("reasons in the order they first came")
        << 1 << QStringList{"a.mp4|甲", "b.mp4|乙", "c.mp4|甲"}
        << "1 个文件已完成，3 个文件未完成：\na.mp4、c.mp4：甲\nb.mp4：乙";
    QStringList seven;
    for (int i = 1; i <= 7; ++i) seven << QString("v%1.mp4|满").arg(i);
    // Five names are written out and the rest is covered by the total, so the 7 counts all files
    // and not just the two left out.
    QTest::newRow("many of one reason are counted")
        << 0 << seven << "7 个文件未完成：\nv1.mp4、v2.mp4、v3.mp4、v4.mp4、v5.mp4 等 7 个文件：满";
    // An empty reason is replaced by a general text, so that no line ends after its colon.
    QTest::newRow("no reason given") << 0 << QStringList{"a.mp4|"} << "1 个文件未完成：\na.mp4：未完成";
}

void TestVideoJob::failure_summary() {
    QFETCH(int, done);
    QFETCH(QStringList, failed);
    QFETCH(QString, summary);
    QList<uto::JobFailure> failures;
    // The name is what stands before the first bar, the reason everything after it; "a.mp4|"
    // therefore gives an empty reason.
    for (const QString& pair : failed) failures.append({pair.section('|', 0, 0), pair.section('|', 1)});
    QCOMPARE(uto::failure_summary(done, failures), summary);
}

void TestVideoJob::stopping() {
    // A stopped job queues nothing when its last progress arrives.
    tree::ItemData record;
    VideoItem job(7, &record, true);
    QSignalSpy finished(&job, &VideoItem::sg_finished);
    job.stop();
    QCOMPARE(finished.count(), 0);  // it was waiting: nothing to announce
    // Compared with its earlier value and not with 0, since the queue belongs to the whole program
    // and may hold entries of other jobs.
    const int waiting = UpLoadMgr::instance()->waiting();
    // 100 of 100 is the report after which a job still running could go on to its upload.
    job.slot_progress(0, 100, 100);
    QCOMPARE(UpLoadMgr::instance()->waiting(), waiting);

    // A running job announces its end once when stopped, and ignores what its
    // worker still reports.
    tree::ItemData other;
    other.upload_key = "42-u.uto6";
    VideoItem running(7, &other, false);  // no encryption: run() queues its upload
    // 1 GiB of space lets run() get past the storage check, which would otherwise end the job as
    // failed before there is anything to stop.
    global_data->set_space(1LL << 30, 0, 0);
    global_data->set_value("account_id", 42);
    QSignalSpy ended(&running, &VideoItem::sg_finished);
    QSignalSpy failed(&running, &VideoItem::sg_failed);
    running.run();
    QCOMPARE(running.state(), int(VideoItem::kRunning));
    running.stop();
    // The second stop must be without effect: listeners count ended jobs, and sg_finished may come
    // only once for each.
    running.stop();
    QCOMPARE(ended.count(), 1);
    // Reports already on their way when the job was stopped: an upload that finished and an
    // encryption that failed. Neither may mark the record as sent or announce a failure after the
    // end.
    running.slot_upload_progress("", true);
    running.slot_encrypted(false, "late", {}, {}, 0);
    QCOMPARE(failed.count(), 0);
    QVERIFY(!other.upload_finished);
    // Both jobs of this test are stopped by now, but their objects still exist.
    QVERIFY(!VideoItem::live_jobs().isEmpty());
}

void TestVideoJob::sent_file_whose_disk_copy_failed() {
    // The upload that goes along with the encryption may end before the file on
    // disk has been flushed and named; when that then fails, the upload belongs to
    // no local file and the job must not look, or later act, as if it were sent.
    tree::ItemData record;
    VideoItem job(7, &record, true);
    // The upload's end is reported first, while the outcome of the encryption is still open.
    job.slot_upload_progress("", true);
    QCOMPARE(job.row_texts().upload, QString("已上传"));
    // This failure takes back the earlier success: the row goes from sent to waiting, and the
    // record loses its upload_finished mark.
    job.slot_encrypted(false, "cannot move the finished file", {}, {}, 0);
    QCOMPARE(job.state(), int(VideoItem::kFailed));
    QCOMPARE(job.row_texts().encrypt, QString("加密失败"));
    QCOMPARE(job.row_texts().upload, QString("待上传"));
    QVERIFY(!record.upload_finished);
}

void TestVideoJob::a_streamed_upload_counts_once_its_digests_are_known() {
    // The upload that goes along with the encryption may end before the
    // encryption has its digests; the registration needs them, so the journal
    // must not call the file uploaded before: a crash then would register it
    // without them.
    QDir().mkpath(dir.filePath("streamed"));
    // A real video, because add_file has to accept it; a file with only a name and a length is
    // refused as unrecognised media.
    const QString video = dir.filePath("streamed/lesson.mp4");
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc=duration=1:size=160x120:rate=5", "-c:v", "mpeg4", video}),
             0);
    uto::WorkJournal journal;
    QVERIFY(journal.open(dir.filePath("streamed/journal.db")));
    // Declared after the journal so that it is destroyed first; it holds a bare pointer to the
    // journal.
    WorkList list;
    // Set before add_file, which writes the job's entry to the journal at once, as the count of 1
    // below shows.
    list.set_journal(&journal);
    list.set_section("S", 0);
    list.set_save_dir(dir.filePath("streamed"));
    VideoItem* job = list.add_file(7, video);
    QVERIFY(job);
    // Reads the journal anew at each call. value(0) gives a default entry when there is none, so
    // the number of entries is checked separately.
    auto written = [&journal] { return journal.entries().value(0); };
    QCOMPARE(journal.entries().size(), 1);
    QVERIFY(!written().uploaded);
    job->slot_upload_progress(QString(), true);
    // The job itself knows that the upload is over; only the journal holds the news back until the
    // digests are there.
    QVERIFY(job->upload_finished());
    // Still there to be taken up (an uploaded entry without digests is no sound entry), and not uploaded.
    QCOMPARE(journal.entries().size(), 1);
    QVERIFY(!written().uploaded);
    // 32 and 64 characters are the lengths of an MD5 and a SHA-256 in hexadecimal. With them the
    // entry is complete, and the upload reported earlier is written down without another report.
    job->adopt_output(QString(32, 'c'), QString(64, 'd'), 4242);
    QVERIFY(written().uploaded);
    QCOMPARE(written().output_sha256, QString(64, 'd'));
    list.remove(job);
}

void TestVideoJob::not_enough_storage_is_a_failure() {
    // 1000 bytes are less than a hundredth of a MiB, so the message below shows them as 0.00 M
    // beside the 3.00 M needed.
    global_data->set_space(1000, 0, 0);
    global_data->set_value("account_id", 42);
    tree::ItemData record;
    record.src_size = 3 * 1048576;
    VideoItem job(7, &record, true);
    QSignalSpy failed(&job, &VideoItem::sg_failed);
    // The check comes before any work and fails the job within the call, so the signal can be
    // counted without waiting for events.
    job.run();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed[0][0].toString(), QString("余量空间不足 当前所需空间为3.00 M, 剩余空间0.00 M"));
    QCOMPARE(job.state(), int(VideoItem::kFailed));
    // Lack of space is not final: the job waits again and can be started once there is room.
    job.reset_failed();
    QCOMPARE(job.state(), int(VideoItem::kWaiting));
}

void TestVideoJob::save_folder_checks() {
    QCOMPARE(uto::check_save_folder(dir.filePath("none")).verdict, uto::FolderCheck::kMissing);
    // A plain file exists at this path, but it is no folder and counts as missing.
    QCOMPARE(uto::check_save_folder(make_file(dir.filePath("plain"), 1)).verdict, uto::FolderCheck::kMissing);
    // A folder nobody may write to, even root: the kernel's process folder.
    QCOMPARE(uto::check_save_folder("/proc").verdict, uto::FolderCheck::kNotWritable);
    // The check never opens, empties or removes a file the user has there.
    QDir().mkpath(dir.filePath("out"));
    QFile user_file(dir.filePath("out/1.txt"));
    QVERIFY(user_file.open(QIODevice::WriteOnly));
    user_file.write("notes");
    user_file.close();
    const uto::FolderCheck check = uto::check_save_folder(dir.filePath("out"));
    // Which of the two it is depends on the free space of the machine that runs the test; both
    // mean that the folder can be written to.
    QVERIFY(check.verdict == uto::FolderCheck::kOk || check.verdict == uto::FolderCheck::kLowSpace);
    QVERIFY(!check.root.isEmpty());
    // Hidden files are listed as well, so a trial file left behind by the check would be found.
    QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"1.txt"});
    QFile again(dir.filePath("out/1.txt"));
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), QByteArray("notes"));
}

void TestVideoJob::selection_rules() {
    QCOMPARE(uto::video_file_filter(),
             QString("Videos (*.mp4 *.avi *.rmvb *.mkv *.mpg *.flv *.3gp *.rm *.wmv *.mov *.mp3 *.wma );;"
                     "All Files(*.*)"));
    // Capital letters in a suffix make no difference, and pictures beside an MP4 do not call for
    // the advice.
    QVERIFY(!uto::format_advice_due({"/a/b.MP4", "/a/c.png", "/a/d.JPG", "/a/e.jpeg"}));
    // One file of another format is enough to make the advice due.
    QVERIFY(uto::format_advice_due({"/a/b.mp4", "/a/c.avi"}));
    QDir().mkpath(dir.filePath("sel"));
    const QString a = make_file(dir.filePath("sel/a.mp4"), 1000);
    const QString b = make_file(dir.filePath("sel/b.mp4"), 24);
    // 1000 + 24 = 1024: the folder and the path that does not exist add nothing and are no error.
    QCOMPARE(uto::selection_bytes({a, b, dir.filePath("sel"), dir.filePath("sel/none.mp4")}), qint64(1024));
}

void TestVideoJob::cleanupTestCase() {
    // A job's worker may still be reporting; the test ends after it.
    QTRY_COMPARE(uto::running_workers(), 0);
}

QTEST_MAIN(TestVideoJob)
#include "tst_videojob.moc"
