// Work killed without warning and taken up again. The test drives a child
// process (this program in its driver mode) that runs a work list with its
// journal against a real course server, and kills it with SIGKILL while it
// encrypts, while it uploads, and between an upload and its registration;
// each time a new child goes on from the journal. In the end the server holds
// every file once, its bytes are the local outputs, they decrypt to their
// sources, and encryptions that had finished were not done again.
#include <csignal>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <json/value.h>
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "course/items/worklist.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/getcourselist.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "share/inet.h"
#include "share/iuser.h"
#include "testserver.h"
#include "vaultreader.h"

namespace {

// The child: signs in, then either adds the files to a new list ("start") or
// takes up the journal's unfinished work ("resume"), and runs the list.
int drive() {
    ProgramHost host;
    if (!host.start(qEnvironmentVariable("UTO_CRASH_SERVER")) || !host.sign_in("crash", "pw-crash"))
        return 3;
    uto::WorkJournal* journal = uto::WorkJournal::of_account(app_mgr->user()->account_id());
    if (!journal)
        return 4;
    WorkList list;
    list.set_journal(journal);
    list.set_save_dir(qEnvironmentVariable("UTO_CRASH_OUT"));
    if (qEnvironmentVariable("UTO_CRASH_MODE") == "start") {
        list.set_section(qEnvironmentVariable("UTO_CRASH_SECTION"), 0);
        for (const QString& path : qEnvironmentVariable("UTO_CRASH_FILES").split('|')) {
            if (!list.add_file(qEnvironmentVariable("UTO_CRASH_COURSE").toInt(), path))
                return 5;
        }
    } else {
        list.resume(nullptr);
    }
    // The child stops itself (every thread) at the phase the test kills it in,
    // right after the journal has written the step before: the kill lands there.
    const QString phase = qEnvironmentVariable("UTO_CRASH_FREEZE");
    for (VideoItem* job : list.jobs()) {
        QObject::connect(job, &VideoItem::sg_changed, &list, [job, phase] {
            const QString encrypt = job->row_texts().encrypt;
            const bool at = (phase == "encrypting" && encrypt.endsWith('%') && encrypt != "0.00%" &&
                             !job->is_encrypted()) ||
                            (phase == "uploading" && job->upload_text().endsWith('%') && !job->upload_finished()) ||
                            (phase == "registering" && job->upload_finished() && job->is_encrypted() &&
                             job->state() != VideoItem::kFinished);
            if (at && !job->is_stopped()) {
                printf("frozen %s\n", qPrintable(phase));
                fflush(stdout);
                ::raise(SIGSTOP);
            }
        });
    }
    QEventLoop loop;
    QObject::connect(&list, &WorkList::sg_finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &list, &WorkList::start_all);
    loop.exec();
    return list.all_finished() ? 0 : 1;
}

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace

class TestWorkCrash : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killed_and_resumed();

private:
    // Starts a child in `mode` that stops itself at `phase` (none: runs to its
    // end); waits (bounded) until it has stopped there or ended, then kills it
    // if it still runs. True when it was killed.
    bool run_child(const QString& mode, const QString& phase);
    QList<uto::JournalEntry> journal_now();
    tree::ItemList server_files();

    TestServer server;
    ProgramHost host;
    QTemporaryDir dir;
    QString journal_path;
    QStringList sources;
    tree::ItemData* section = nullptr;
    int course_id = -1;
    int child_exit = -1;
};

void TestWorkCrash::initTestCase() {
    qRegisterMetaType<tree::ItemList>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.add_account("crash", "pw-crash"));
    QVERIFY2(host.start(server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("crash", "pw-crash"), qPrintable(host.error()));
    CourseSection made;
    QVERIFY(make_course_section("crash", made));
    section = made.section;
    course_id = made.course->id;
    QDir().mkpath(dir.filePath("src"));
    QDir().mkpath(dir.filePath("out"));
    // Small videos, large enough that encrypting and sending each takes a while.
    for (int i = 1; i <= 3; ++i) {
        const QString path = dir.filePath(QString("src/part %1.mp4").arg(i));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", QString("testsrc=duration=%1:size=640x480:rate=25").arg(14 + i), "-c:v",
                        "mpeg4", "-q:v", "2", path}));
        sources << path;
    }
    journal_path = uto::WorkJournal::path_for(app_mgr->user()->account_id());
    QVERIFY(!journal_path.isEmpty());
    // The test's data folder outlives a run: a journal of an earlier one is not this run's.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(journal_path + suffix);
}

QList<uto::JournalEntry> TestWorkCrash::journal_now() {
    uto::WorkJournal journal;
    return journal.open(journal_path) ? journal.entries() : QList<uto::JournalEntry>();
}

bool TestWorkCrash::run_child(const QString& mode, const QString& phase) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UTO_CRASH_MODE", mode);
    env.insert("UTO_CRASH_SERVER", server.base_url());
    env.insert("UTO_CRASH_OUT", dir.filePath("out"));
    env.insert("UTO_CRASH_SECTION", section->uuid);
    env.insert("UTO_CRASH_COURSE", QString::number(course_id));
    env.insert("UTO_CRASH_FILES", sources.join('|'));
    env.insert("UTO_CRASH_FREEZE", phase);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray said;
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForStarted())
        return false;
    QDeadlineTimer deadline(120000);
    while (child.state() == QProcess::Running && !deadline.hasExpired() && !said.contains("frozen ")) {
        child.waitForReadyRead(100);
        said += child.readAllStandardOutput();
    }
    // A pid of 0 would be the whole process group: only a running child is killed.
    const bool killed = child.state() == QProcess::Running && child.processId() > 0;
    if (killed)
        ::kill(child.processId(), SIGKILL);
    child.waitForFinished(30000);
    child_exit = killed ? -1 : child.exitCode();
    qInfo("child (%s): %s (exit %d)", qPrintable(mode), killed ? "killed" : "ended by itself", child_exit);
    return killed;
}

tree::ItemList TestWorkCrash::server_files() {
    return section_files(section);
}

void TestWorkCrash::killed_and_resumed() {
    QVERIFY(run_child("start", "encrypting"));
    QCOMPARE(journal_now().size(), 3);
    bool encrypting = false;
    for (const uto::JournalEntry& entry : journal_now()) encrypting = encrypting || entry.output_size < 0;
    QVERIFY(encrypting);
    QVERIFY(run_child("resume", "uploading"));
    QVERIFY(run_child("resume", "registering"));
    bool between = false;
    for (const uto::JournalEntry& entry : journal_now()) between = between || (entry.uploaded && !entry.registered);
    QVERIFY(between);

    // What was encrypted by now must not be encrypted again.
    QHash<QString, QDateTime> finished_outputs;
    for (const uto::JournalEntry& entry : journal_now()) {
        if (entry.output_size >= 0)
            finished_outputs.insert(entry.output_path, QFileInfo(entry.output_path).lastModified());
    }
    QVERIFY(!run_child("resume", {}));
    QCOMPARE(child_exit, 0);
    for (auto it = finished_outputs.begin(); it != finished_outputs.end(); ++it)
        QCOMPARE(QFileInfo(it.key()).lastModified(), it.value());

    const QList<uto::JournalEntry> entries = journal_now();
    QCOMPARE(entries.size(), 3);
    QVERIFY2(host.sign_in("crash", "pw-crash"), qPrintable(host.error()));
    const tree::ItemList files = server_files();
    QCOMPARE(files.size(), 3);
    QSet<QString> uuids;
    for (tree::ItemData* file : files) uuids.insert(file->uuid);
    QCOMPARE(uuids.size(), 3);
    for (const uto::JournalEntry& entry : entries) {
        QVERIFY(entry.registered);
        QVERIFY(uuids.contains(entry.uuid));
        const tree::ItemData* file = nullptr;
        for (tree::ItemData* f : files) {
            if (f->uuid == entry.uuid)
                file = f;
        }
        const QByteArray local = file_bytes(entry.output_path);
        QCOMPARE(sha256(local), entry.output_sha256.toUtf8());
        const QByteArray held = http_get(file->download_url);
        QCOMPARE(held.size(), local.size());
        QVERIFY(held == local);
        QVERIFY(opens_to(*file, course_id, held, entry.source_path, dir.path()));
    }
    // The server keeps no upload that was left behind unfinished by these runs beyond the three.
    QCOMPARE(server.query("SELECT count(*) FROM uploads WHERE complete = 1").value(0).value(0), QString("3"));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("UTO_CRASH_MODE"))
        return drive();
    TestWorkCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workcrash.moc"
