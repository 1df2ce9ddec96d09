// Work cut off and taken up again, against a real course server: a work list
// that writes its journal is stopped after a file was encrypted (its upload
// under way), and a new list resumes from the journal; a source changed in
// between is encrypted afresh; declining forgets the work.
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QtTest>
#include "course/items/uploadmgr.h"
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "course/items/worklist.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/deletecourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/getcourselist.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "messagerecorder.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "share/iuser.h"
#include "testserver.h"

class TestWorkResume : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void resumed_work_does_only_what_is_left();
    void a_changed_source_is_encrypted_afresh();
    void a_registration_the_journal_missed_is_not_repeated();
    void an_upload_gone_from_the_server_is_sent_again_before_it_is_registered();
    void declining_forgets_the_work_and_its_upload();

private:
    // A list writing to the journal, with one video added, stopped once that
    // video is encrypted; the job.
    VideoItem* start_and_cut(WorkList& list, const QString& source);
    tree::ItemList server_files();
    void wait_until_done(WorkList& list);

    TestServer server;
    ProgramHost host;
    QTemporaryDir dir;
    uto::WorkJournal journal;
    tree::ItemData* section = nullptr;
    int course_id = -1;
};

void TestWorkResume::initTestCase() {
    // Lets the list type be carried by queued signals and recorded by signal spies.
    qRegisterMetaType<tree::ItemList>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.add_account("flow", "pw-flow"));
    QVERIFY2(host.start(server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("flow", "pw-flow"), qPrintable(host.error()));
    CourseSection made;
    QVERIFY(make_course_section("resume", made));
    section = made.section;
    course_id = made.course->id;
    QDir().mkpath(dir.filePath("src"));
    QDir().mkpath(dir.filePath("out"));
    // The test's data folder outlives a run: a journal of an earlier one is not this run's.
    const QString journal_path = uto::WorkJournal::path_for(app_mgr->user()->account_id());
    // Must come after the sign-in, which gives the account id the path depends on, and before the
    // open. The two suffixes are SQLite's side files, which belong to the database file and have
    // to go with it; removing one that does not exist does no harm.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(journal_path + suffix);
    QVERIFY2(journal.open(uto::WorkJournal::path_for(app_mgr->user()->account_id())), qPrintable(journal.error()));
}

tree::ItemList TestWorkResume::server_files() {
    return section_files(section);
}

// Gives null when the file could not be added or the stop did not come about, so callers check the
// result first. They also copy the uuid, path or key out of the job while the list is still alive.
VideoItem* TestWorkResume::start_and_cut(WorkList& list, const QString& source) {
    set_up_list(list, &journal, section->uuid, dir.filePath("out"));
    VideoItem* job = list.add_file(course_id, source);
    return job && stop_once_encrypted(list, job) ? job : nullptr;
}

// A failed check in here leaves only this helper, not the test that called it; callers therefore
// check all_finished() themselves.
void TestWorkResume::wait_until_done(WorkList& list) {
    QSignalSpy finished(&list, &WorkList::sg_finished);
    list.start_all();
    QVERIFY(finished.wait(120000));
}

void TestWorkResume::resumed_work_does_only_what_is_left() {
    const QString source = dir.filePath("src/lesson.mp4");
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=20:size=640x480:rate=25", "-c:v", "mpeg4", "-q:v", "2",
                    source}));
    QString uuid, output;
    {
        // The scope destroys the first list before the second is made, so only the journal, the
        // source and the encrypted file carry the work over.
        WorkList first;
        VideoItem* job = start_and_cut(first, source);
        QVERIFY(job && job->is_encrypted());
        // The cut has to land after encryption and before registration, or nothing would be left
        // to resume. The long, high-quality source gives the upload enough to do.
        QVERIFY(!job->data()->on_server);
        uuid = job->data()->uuid;
        output = job->data()->uto_path;
    }
    const QList<uto::JournalEntry> left = journal.unfinished();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].uuid, uuid);
    // Size and hash in the journal must describe the file on disk, as they are what a later run
    // can compare it with.
    QCOMPARE(left[0].output_size, QFileInfo(output).size());
    QCOMPARE(left[0].output_sha256, QString(QCryptographicHash::hash(file_bytes(output), QCryptographicHash::Sha256).toHex()));
    // Time and content are both taken before the resume: equal bytes alone would not rule out that
    // the file was written again.
    const QDateTime written = QFileInfo(output).lastModified();
    const QByteArray bytes = file_bytes(output);

    WorkList second;
    second.set_journal(&journal);
    second.set_save_dir(dir.filePath("out"));
    QStringList notes;
    const QList<VideoItem*> resumed = second.resume(&notes);
    QVERIFY(notes.isEmpty());
    QCOMPARE(resumed.size(), 1);
    QVERIFY(resumed[0]->is_encrypted());  // the protected file was checked, not made again
    QCOMPARE(resumed[0]->upload_key(), left[0].upload_key);  // the upload goes on under its key
    wait_until_done(second);
    QVERIFY(second.all_finished());
    QCOMPARE(QFileInfo(output).lastModified(), written);
    QCOMPARE(file_bytes(output), bytes);
    const tree::ItemList files = server_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0]->uuid, uuid);
    QCOMPARE(files[0]->md5, md5_hex(bytes));
    QCOMPARE(http_get(files[0]->download_url), bytes);
    QVERIFY(journal.unfinished().isEmpty());
}

void TestWorkResume::a_changed_source_is_encrypted_afresh() {
    const QString source = dir.filePath("src/changed.mp4");
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25", "-c:v", "mpeg4", source}));
    // Files of earlier tests stay in the section, so only the growth counts.
    const int before = server_files().size();
    QString old_key;
    {
        WorkList first;
        VideoItem* job = start_and_cut(first, source);
        QVERIFY(job && job->is_encrypted());
        old_key = job->upload_key();
    }
    // Written over the same path, with 6 seconds of video where there were 4, so the source no
    // longer matches what the journal recorded.
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=320x240:rate=25", "-c:v", "mpeg4", source}));
    WorkList second;
    second.set_journal(&journal);
    second.set_save_dir(dir.filePath("out"));
    QStringList notes;
    const QList<VideoItem*> resumed = second.resume(&notes);
    QCOMPARE(resumed.size(), 1);
    QCOMPARE(notes, QStringList{"源文件已改动，将重新加密：changed.mp4"});
    QVERIFY(!resumed[0]->is_encrypted());
    QVERIFY(resumed[0]->upload_key() != old_key);  // the bytes sent before belong to the old file
    QCOMPARE(resumed[0]->data()->src_size, QFileInfo(source).size());
    wait_until_done(second);
    QVERIFY(second.all_finished());
    const tree::ItemList files = server_files();
    // Although the source was encrypted twice, only one file is added, since the first attempt was
    // never registered.
    QCOMPARE(files.size(), before + 1);
    for (tree::ItemData* file : files) {
        // Found by uuid, so the order in which the server lists the files does not matter.
        if (file->uuid == resumed[0]->data()->uuid) {
            QCOMPARE(file->md5, md5_hex(file_bytes(resumed[0]->uto_path())));
            QCOMPARE(http_get(file->download_url), file_bytes(resumed[0]->uto_path()));
        }
    }
}

void TestWorkResume::a_registration_the_journal_missed_is_not_repeated() {
    // The server registered the file, and the program ended before the journal noted it.
    const QString source = dir.filePath("src/registered.mp4");
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25", "-c:v", "mpeg4", source}));
    QString uuid;
    {
        WorkList first;
        set_up_list(first, &journal, section->uuid, dir.filePath("out"));
        VideoItem* job = first.add_file(course_id, source);
        QVERIFY(job);
        uuid = job->data()->uuid;
        wait_until_done(first);
        QVERIFY(first.all_finished());
    }
    const int before = server_files().size();
    // Works on a copy of each entry; saving it replaces the stored one with the same uuid. Only
    // `registered` is taken back, so the journal says uploaded but not registered while the server
    // already has the file.
    for (uto::JournalEntry entry : journal.entries()) {
        if (entry.uuid == uuid) {
            entry.registered = false;
            QVERIFY(journal.save(entry));
        }
    }
    // Created before the resume so that a message box shown at any point from there on is counted;
    // the user must not be bothered with this case.
    MessageRecorder boxes;
    WorkList second;
    second.set_journal(&journal);
    QCOMPARE(second.resume(nullptr).size(), 1);
    wait_until_done(second);
    QVERIFY(second.all_finished());
    QCOMPARE(boxes.count(), 0);
    // An unchanged count shows that going on from the journal did not add the file a second time.
    QCOMPARE(server_files().size(), before);
    QVERIFY(journal.unfinished().isEmpty());
}

void TestWorkResume::an_upload_gone_from_the_server_is_sent_again_before_it_is_registered() {
    // The journal says uploaded, not registered, and the server holds neither the
    // record nor the bytes (housekeeping removes a finished upload that no record
    // names after some days; here the record and its bytes are deleted).
    const QString source = dir.filePath("src/gone.mp4");
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25", "-c:v", "mpeg4", source}));
    QString uuid, output;
    {
        WorkList first;
        set_up_list(first, &journal, section->uuid, dir.filePath("out"));
        VideoItem* job = first.add_file(course_id, source);
        QVERIFY(job);
        uuid = job->data()->uuid;
        output = job->data()->uto_path;
        wait_until_done(first);
        QVERIFY(first.all_finished());
    }
    const int before = server_files().size();
    for (tree::ItemData* file : server_files()) {
        if (file->uuid == uuid) {
            QCOMPARE(http_get(file->download_url), file_bytes(output));
            auto* remove = NetMgr::instance()->create_job<DeleteCourseEx>();
            remove->start(file);
            QVERIFY(wait_job(remove));
            QCOMPARE(http_get(file->download_url), QByteArray("<error>"));
        }
    }
    QCOMPARE(server_files().size(), before - 1);
    for (uto::JournalEntry entry : journal.entries()) {
        if (entry.uuid == uuid) {
            QVERIFY(entry.uploaded);
            entry.registered = false;
            QVERIFY(journal.save(entry));
        }
    }
    WorkList second;
    second.set_journal(&journal);
    QCOMPARE(second.resume(nullptr).size(), 1);
    wait_until_done(second);
    QVERIFY(second.all_finished());
    bool listed = false;
    for (tree::ItemData* file : server_files()) {
        if (file->uuid == uuid) {
            listed = true;
            QCOMPARE(http_get(file->download_url), file_bytes(output));
        }
    }
    QVERIFY(listed);
    QVERIFY(journal.unfinished().isEmpty());
}

void TestWorkResume::declining_forgets_the_work_and_its_upload() {
    // Larger than the bytes the encryption may get ahead of its upload (16 MiB).
    const QString source = dir.filePath("src/dropped.mkv");
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=14:size=320x240:rate=25", "-c:v", "rawvideo",
                    "-pix_fmt", "yuv420p", source}));
    QString key;
    {
        // Cut once the server holds part of the upload, while the encryption goes on.
        WorkList first;
        set_up_list(first, &journal, section->uuid, dir.filePath("out"));
        VideoItem* job = first.add_file(course_id, source);
        QVERIFY(job);
        key = job->upload_key();
        connect(job, &VideoItem::sg_changed, &first, [&first, job] {
            if (job->upload_share() > 0.02 && !job->is_encrypted() && !job->is_stopped())
                first.stop_all();
        });
        first.start_all();
        QVERIFY(QTest::qWaitFor([job] { return job->is_stopped(); }, 60000));
    }
    const QString held = QString("SELECT count(*) FROM uploads WHERE key LIKE '%%1'").arg(key);
    QTRY_COMPARE_WITH_TIMEOUT(server.query(held).value(0).value(0), QString("1"), 10000);
    QCOMPARE(journal.unfinished().size(), 1);
    // The encryption's unfinished file stays for the next run.
    QDir out(dir.filePath("out"));
    const QString part = "." + QFileInfo(source).fileName() + ".uto6.*.part";
    QCOMPARE(out.entryList({part}, QDir::Files | QDir::Hidden).size(), 1);
    // The next start: the sign-in counts the half upload in the used storage.
    QVERIFY2(host.sign_in("flow", "pw-flow"), qPrintable(host.error()));
    const qint64 free_before = app_mgr->user()->remaining_space();
    WorkList second;
    second.set_journal(&journal);
    QCOMPARE(second.discard_unfinished(), QStringList());  // nothing the server kept
    QVERIFY(journal.unfinished().isEmpty());
    QVERIFY(second.resume(nullptr).isEmpty());
    QCOMPARE(server.query(held).value(0).value(0), QString("0"));
    QVERIFY(out.entryList({part}, QDir::Files | QDir::Hidden).isEmpty());
    // The free storage shown is the server's again, as a new sign-in tells it.
    QTRY_VERIFY_WITH_TIMEOUT(app_mgr->user()->remaining_space() != free_before, 10000);
    const qint64 free_after = app_mgr->user()->remaining_space();
    QVERIFY2(host.sign_in("flow", "pw-flow"), qPrintable(host.error()));
    QCOMPARE(app_mgr->user()->remaining_space(), free_after);
}

QTEST_MAIN(TestWorkResume)
#include "tst_workresume.moc"
