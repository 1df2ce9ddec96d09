// utopublish as a schedule runs it, against a real course server: a folder
// published into a section it creates, the same folder again (nothing sent),
// one changed file (sent again), work the window left unfinished taken up, a
// killed run taken up (to the bandwidth server, and a multipart upload straight
// to object storage), and the exit codes with their messages. The stored bytes are compared with the
// protected files written, and a stored file decrypts to its source.
#include <httplib.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCryptographicHash>
#include <QProcess>
#include <QSettings>
#include <QtTest>
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "course/items/worklist.h"
#include "course/nets/getcourse.h"
#include "course/nets/getcourselist.h"
#include "frame/datadir.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "share/iuser.h"
#include "cephstore.h"
#include "faultyrelay.h"
#include "testserver.h"
#include "vaultfixture.h"

namespace {

// What one utopublish run left behind. `code` stays -1 when the program did not start, ran out of
// time or was ended by a signal; publish() sets -2 when a --json run printed a line that is not a
// JSON object. The program's own exit codes are never negative, so a test can tell these apart.
struct Run {
    int code = -1;
    QList<QJsonObject> events;  // --json runs
    QString out, err;
    // The files of the events of `kind`, by name.
    QStringList files(const QString& kind) const {
        QStringList names;
        for (const QJsonObject& e : events) {
            if (e["event"].toString() == kind)
                names.append(QFileInfo(e["file"].toString()).fileName());
        }
        // Sorted, so that a test can compare with a fixed list whatever order the files were
        // worked in. Names told twice stay in twice, so a file published twice fails the
        // comparison.
        names.sort();
        return names;
    }
    // An empty object when there were no events: a check on its "event" then fails as a normal
    // comparison instead of reading past an empty list.
    QJsonObject last() const { return events.isEmpty() ? QJsonObject() : events.last(); }
};

}  // namespace

class TestPublishCli : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the slots in the order they are declared, and the order matters here: the
    // first publishing test makes the course that the window test and several rows of exit_codes()
    // look for.
    void initTestCase();
    void a_folder_is_published_once_and_a_changed_file_again();
    void work_the_window_left_is_taken_up();
    void a_killed_run_goes_on_where_it_stood();
    void a_killed_upload_to_object_storage_goes_on();
    void exit_codes_data();
    void exit_codes();
    void a_password_typed_on_a_terminal_is_not_shown();

private:
    // Runs utopublish to its end with `input` as its whole standard input.
    Run publish(const QStringList& arguments, const QByteArray& input = QByteArray());
    // Runs utopublish on a pseudo-terminal of its own and types `typed` once it
    // asks for the password; everything the terminal showed is in `out`.
    // `echo_after` tells whether the terminal echoes again once it has ended.
    Run publish_on_terminal(const QStringList& arguments, const QByteArray& typed, bool* echo_after);
    // The arguments shared by the --json runs of the account "pub"; the caller adds the target and
    // the paths.
    QStringList base() const;
    // The section of that course, chapter and section name, and its course's id.
    tree::ItemData* section_named(const QString& course, const QString& chapter, const QString& section,
                                  int* course_id);
    // The length is the one thing that varies, so another `seconds` under the same path gives a
    // file with other contents.
    bool make_video(const QString& path, int seconds);
    // Runs utopublish with journalfreeze.cpp preloaded (`variable`=`value` says
    // where it stops) and kills it once it has stopped there; false when it did not.
    bool killed_when_frozen(const QStringList& arguments, const QString& variable, const QString& value);

    // Members are destroyed in reverse order: the folder goes first and the server last, so the
    // server outlives the host that was started against it.
    TestServer server;
    ProgramHost host;
    QTemporaryDir dir;
};

void TestPublishCli::initTestCase() {
    // QSignalSpy in section_named() can keep the list a signal carries only when its type is
    // registered.
    qRegisterMetaType<tree::ItemList>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.add_account("pub", "pw-pub"));
    QVERIFY2(host.start(server), qPrintable(host.error()));
    // Signing in comes before the journal's path is asked for, since the path is made from the
    // signed-in account's id.
    QVERIFY2(host.sign_in("pub", "pw-pub"), qPrintable(host.error()));
    // The test's data folder outlives a run: a journal of an earlier one is not this run's.
    const QString journal = uto::WorkJournal::path_for(app_mgr->user()->account_id());
    // SQLite may hold committed work in the -wal file that is not yet in the main one, so the
    // files are removed together. A file that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(journal + suffix);
    // The file ends in a newline, as an editor would leave it, while the account's password has
    // none. It is written out when `password` goes out of scope, before any run reads it.
    QFile password(dir.filePath("pw"));
    QVERIFY(password.open(QIODevice::WriteOnly) && password.write("pw-pub\n") > 0);
    QVERIFY(QDir().mkpath(dir.filePath("out")));
}

QStringList TestPublishCli::base() const {
    return {"--server", server.base_url(), "--account", "pub", "--password-file", dir.filePath("pw"), "--save-dir",
            dir.filePath("out"), "--json"};
}

// Standard output and standard error are kept apart, and with --json each non-empty line of output
// becomes one event. A test that expects exit code 2 from a --json run therefore also demands that
// no bare text reached standard output, since that would turn the code into -2.
Run TestPublishCli::publish(const QStringList& arguments, const QByteArray& input) {
    QProcess child;
    child.start(qEnvironmentVariable("UTO_BIN_DIR") + "/utopublish", arguments);
    Run run;
    if (!child.waitForStarted(10000))
        return run;
    child.write(input);
    // The program sees the end of its input after `input`, or at once when that is empty, so a run
    // that reads its password there cannot wait forever.
    child.closeWriteChannel();
    // After two minutes the run counts as stuck: it is killed and waited for, so that no child
    // outlives the test, and `code` stays -1 with nothing in `out`.
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    // After a crash exitCode() means nothing, so it is replaced by -1.
    run.code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    run.err = QString::fromUtf8(child.readAllStandardError());
    if (arguments.contains("--json")) {
        for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                qWarning("not a JSON event: %s", qPrintable(line));
                // Overrides the exit code, so that even a run that ended with 0 fails its test.
                // Reading goes on, and the later events are still there to look at.
                run.code = -2;
                continue;
            }
            run.events.append(document.object());
        }
    }
    if (run.code != 0)
        qInfo("utopublish said: %s%s", qPrintable(run.out), qPrintable(run.err));
    return run;
}

// Standard input, output and error of the child are all the pseudo-terminal, so `out` holds both
// streams mixed, `err` stays empty and no events are read.
Run TestPublishCli::publish_on_terminal(const QStringList& arguments, const QByteArray& typed, bool* echo_after) {
    Run run;
    const QByteArray program = QFile::encodeName(qEnvironmentVariable("UTO_BIN_DIR") + "/utopublish");
    // `held` owns the bytes that `argv` points into, so it must not change once the pointers are
    // taken. Both are built before the fork, which leaves the child nothing to do but execv().
    QList<QByteArray> held{program};
    for (const QString& argument : arguments) held << argument.toUtf8();
    std::vector<char*> argv;
    for (QByteArray& argument : held) argv.push_back(argument.data());
    // execv() finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the terminal's other end as its controlling terminal; `terminal` is the end
    // from which this process reads what is shown and types.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return run;
    if (child == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv() failed. _exit() skips the exit handlers and the buffered
        // output copied from the test process, which would otherwise run and be written twice; the
        // caller sees code 127.
        _exit(127);
    }
    // Typed only once the prompt is there, as a person would: what comes before
    // it is dropped by the program's switch of the terminal.
    QByteArray shown;
    // `shown` keeps the prompt once it has come, so without this flag the password would be typed
    // again at every later read.
    bool asked = false;
    for (;;) {
        // The minute counts from the last output, not from the start: a run that keeps printing
        // may take longer.
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0)
            break;  // nothing for a minute: the run is stuck
        char buffer[4096];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;  // the program has ended (EIO once the terminal's last user is gone)
        // Gathered over all reads, because the prompt may arrive split between two of them.
        shown.append(buffer, int(got));
        if (!asked && shown.contains("password: ")) {
            asked = true;
            if (write(terminal, typed.constData(), size_t(typed.size())) != typed.size())
                break;
        }
    }
    // Asked before close(), while the descriptor is still open. On Linux the settings read at this
    // end are those the program worked with, so a program that left echo off shows here.
    termios after{};
    *echo_after = tcgetattr(terminal, &after) == 0 && (after.c_lflag & ECHO);
    // Closing this end hangs up the terminal: a child still running after the loop gave up gets
    // SIGHUP, which by default ends it, so that waitpid() can return.
    close(terminal);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    run.out = QString::fromUtf8(shown);
    return run;
}

void TestPublishCli::a_password_typed_on_a_terminal_is_not_shown() {
    // With an empty folder and --dry-run there is nothing to send, so the exit code depends on the
    // password and the sign-in.
    const QString empty = dir.filePath("nothing here");
    QVERIFY(QDir().mkpath(empty));
    bool echo_after = false;
    // Neither --password-file nor --password is given, which is what makes the program ask on the
    // terminal.
    const Run run = publish_on_terminal({"--server", server.base_url(), "--account", "pub", "--save-dir",
                                         dir.filePath("out"), "--to", "终端课程/章/节", "--create", "--dry-run",
                                         empty},
                                        "pw-pub\n", &echo_after);
    QVERIFY2(run.out.contains("password: "), qPrintable(run.out));
    QCOMPARE(run.code, 0);  // signed in: the password reached the program
    // A terminal with echo on would have sent the typed letters back into `out`, so their absence
    // shows that echo was off when they were typed.
    QVERIFY2(!run.out.contains("pw-pub"), qPrintable(run.out));
    QVERIFY(echo_after);  // the terminal is given back as it was
}

// The picture comes from ffmpeg's own test source, so no sample file is needed. At 10 frames a
// second, 1 second gives 10 frames and 2 seconds give 20.
bool TestPublishCli::make_video(const QString& path, int seconds) {
    return ffmpeg({"-f", "lavfi", "-i", QString("testsrc=duration=%1:size=160x120:rate=10").arg(seconds), "-c:v",
                   "mpeg4", path});
}

// The preloaded library stops the child from inside sqlite3_step(), once the step it waited for is
// done. The journal on the disk then holds that record, and nothing the program would have done
// next has happened.
bool TestPublishCli::killed_when_frozen(const QStringList& arguments, const QString& variable,
                                        const QString& value) {
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The loader takes the library's sqlite3_step() before SQLite's own. The variable goes into
    // this child's environment alone, so the runs of publish() are not stopped.
    env.insert("LD_PRELOAD", JOURNALFREEZE_LIBRARY);
    env.insert(variable, value);
    first.setProcessEnvironment(env);
    first.start(qEnvironmentVariable("UTO_BIN_DIR") + "/utopublish", arguments);
    if (!first.waitForStarted(10000))
        return false;
    QByteArray said;
    QDeadlineTimer deadline(120000);
    // Ends when the child says "frozen", when it ends by itself or after two minutes. The word
    // comes on standard error, which is not the channel waitForReadyRead() reports on, so each
    // wait is kept to 100 ms and standard error is read every time.
    while (first.state() == QProcess::Running && !deadline.hasExpired() && !said.contains("frozen")) {
        first.waitForReadyRead(100);
        said += first.readAllStandardError();
    }
    // A pid of 0 would be the whole process group: only a running child is killed.
    const bool frozen =
        said.contains("frozen") && first.state() == QProcess::Running && first.processId() > 0;
    // SIGKILL also ends a stopped process and cannot be caught, so no cleanup of the program runs,
    // just as in a crash.
    if (frozen)
        ::kill(first.processId(), SIGKILL);
    else
        qWarning("utopublish did not stop where it was to: %s", said.constData());
    if (first.state() == QProcess::Running && !frozen)
        first.kill();
    // Waiting for the end matters to the callers: they open the same journal next, and the dead
    // process's file locks are gone by then. A child that was never frozen gives false even though
    // it ended.
    return first.waitForFinished(30000) && frozen;
}

// Works in two reads, first the list of courses and then the tree of the one with the right name.
// It gives null when a read fails or nothing matches, and sets `course_id` only when the section
// is found.
tree::ItemData* TestPublishCli::section_named(const QString& course, const QString& chapter, const QString& section,
                                              int* course_id) {
    auto* read = NetMgr::instance()->create_job<GetCourse>(nullptr);
    read->start();
    if (!wait_job(read))
        return nullptr;
    for (tree::ItemData* record : read->records()) {
        if (record->category != tree::kCourse || record->name != course)
            continue;
        // Chapters and sections come with the course's tree.
        auto* tree_read = NetMgr::instance()->create_job<GetCourseList>(false);
        // Made before start(), so that the signal cannot come before anything listens for it.
        QSignalSpy listed(tree_read, &GetCourseList::sg_list);
        tree_read->start(record->uuid, record);
        if (!listed.wait(15000))
            return nullptr;
        const tree::ItemList nodes = listed[0][0].value<tree::ItemList>();
        QString chapter_uuid;
        // Chapters are gone through first, because a section is recognised by its chapter's uuid
        // and the nodes may come in any order. The name alone would not do: two chapters may each
        // have a section of the same name.
        for (tree::ItemData* node : nodes) {
            if (node->category == tree::kChapter && node->name == chapter)
                chapter_uuid = node->uuid;
        }
        for (tree::ItemData* node : nodes) {
            if (node->category == tree::kSection && node->name == section && node->parent_uuid == chapter_uuid) {
                *course_id = record->id;
                return node;
            }
        }
    }
    return nullptr;
}

namespace {
// Written as category/course/chapter/section. The targets with three parts used elsewhere leave
// the category out.
const QString kTarget = QStringLiteral("测试分类/命令行课程/第一章/第一节");
}

// Three runs over one folder: everything is new, nothing has changed, one file has changed. The
// first and the last use the very same arguments, so what differs between them comes from the
// folder and from what is already published.
void TestPublishCli::a_folder_is_published_once_and_a_changed_file_again() {
    const QString src = dir.filePath("lectures");
    // One video lies in a subfolder, so the expected three names also show that folders are
    // searched below the top.
    QVERIFY(QDir().mkpath(src + "/part 2"));
    const QStringList names = {"01 intro.mp4", "02 body.mp4", "03 end.mp4"};
    QVERIFY(make_video(src + "/01 intro.mp4", 1));
    QVERIFY(make_video(src + "/02 body.mp4", 1));
    QVERIFY(make_video(src + "/part 2/03 end.mp4", 1));
    // Must be passed over without a word: it is not among the published names and does not turn
    // the exit code into a failure.
    QFile notes(src + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a video") > 0);
    notes.close();
    const QStringList arguments = base() + QStringList{"--to", kTarget, "--create", src};

    const Run first = publish(arguments);
    QCOMPARE(first.code, 0);
    QCOMPARE(first.files("published"), names);
    QCOMPARE(first.last()["event"].toString(), QString("done"));
    QCOMPARE(first.last()["published"].toInt(), 3);
    int created = 0, progress = 0;
    for (const QJsonObject& e : first.events) {
        created += e["event"] == "create";
        if (e["event"] == "progress") {
            ++progress;
            QVERIFY(e["percent"].toDouble() >= 0 && e["percent"].toDouble() <= 100);
            QVERIFY(e["bytes_done"].toDouble() <= e["bytes_total"].toDouble());
        }
    }
    QCOMPARE(created, 4);  // category, course, chapter, section
    QVERIFY(progress >= 3);
    // Neither the password nor the digest a login sends (as good as the password) is logged.
    const QString logs = uto::data_directory(QString()) + "/log";
    for (const QFileInfo& log : QDir(logs).entryInfoList(QDir::Files)) {
        const QByteArray text = file_bytes(log.filePath());
        QVERIFY(!text.contains("pw-pub") && !text.contains(TestServer::password_digest("pw-pub").toUtf8()));
    }

    int course_id = -1;
    tree::ItemData* section = section_named("命令行课程", "第一章", "第一节", &course_id);
    QVERIFY(section);
    tree::ItemList files = section_files(section);
    QCOMPARE(files.size(), 3);
    for (tree::ItemData* file : files) {
        // What the server hands out is checked twice: against the checksum it lists and against
        // the protected file on this disk. An upload cut short or mixed up fails one of them.
        const QByteArray held = http_get(file->download_url);
        QCOMPARE(md5_hex(held), file->md5);
        QCOMPARE(held, file_bytes(file->uto_path));  // the protected file written here
        QVERIFY(QFileInfo(file->uto_path).absolutePath() == QDir(dir.filePath("out")).absolutePath());
    }
    QVERIFY(opens_to(*files[0], course_id, http_get(files[0]->download_url), files[0]->file_path, dir.path()));

    // Again, as a schedule runs it, with plain lines (not a terminal).
    QStringList plain = arguments;
    // Without --json no events are read, so the checks below look at the plain text in `out`.
    plain.removeAll("--json");
    const Run again = publish(plain);
    QCOMPARE(again.code, 0);
    QVERIFY2(again.out.contains("0 published, 3 already there, 0 failed"), qPrintable(again.out));
    QCOMPARE(section_files(section).size(), 3);

    // Same name, other contents: 20 frames instead of 10. The earlier version stays published,
    // which makes 3 + 1 = 4 files below.
    QVERIFY(make_video(src + "/02 body.mp4", 2));
    const Run changed = publish(arguments);
    QCOMPARE(changed.code, 0);
    QCOMPARE(changed.files("published"), QStringList{"02 body.mp4"});
    // The parentheses are needed: QCOMPARE is a macro and would take the comma inside the braces
    // as the start of another argument.
    QCOMPARE(changed.files("skip"), (QStringList{"01 intro.mp4", "03 end.mp4"}));
    files = section_files(section);
    QCOMPARE(files.size(), 4);
    for (const QJsonObject& e : changed.events) {
        if (e["event"] != "published")
            continue;
        // Found by uuid, since the section now holds two files named "02 body.mp4".
        for (tree::ItemData* file : files) {
            if (file->uuid == e["uuid"].toString())
                QVERIFY(opens_to(*file, course_id, http_get(file->download_url), src + "/02 body.mp4", dir.path()));
        }
    }
}

// The first half plays the window in this process and stops it between encryption and upload; the
// second half lets utopublish find that work in the journal of the same account.
void TestPublishCli::work_the_window_left_is_taken_up() {
    int course_id = -1;
    tree::ItemData* section = section_named("命令行课程", "第一章", "第一节", &course_id);
    QVERIFY(section);
    const QString src = dir.filePath("window");
    QVERIFY(QDir().mkpath(src));
    const QString source = src + "/window.mp4";
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=8:size=640x480:rate=25", "-c:v", "mpeg4", "-q:v", "2",
                    source}));
    uto::WorkJournal* journal = uto::WorkJournal::of_account(app_mgr->user()->account_id());
    QVERIFY(journal);
    QString uuid, output;
    {
        // The window's list, cut once the video is encrypted.
        WorkList list;
        set_up_list(list, journal, section->uuid, dir.filePath("out"));
        VideoItem* job = list.add_file(course_id, source);
        QVERIFY(job && stop_once_encrypted(list, job));
        // Copied while the list still exists: `job` came from it and is not used after the block
        // ends.
        uuid = job->data()->uuid;
        output = job->data()->uto_path;
    }
    QCOMPARE(journal->unfinished().size(), 1);
    // Taken before the run; an unchanged time afterwards shows that the protected file was sent as
    // it was.
    const QDateTime written = QFileInfo(output).lastModified();
    const int before = section_files(section).size();

    // No --create, as the section is there already. The folder still holds the video whose work is
    // unfinished, so one "published" event and `before` + 1 files show that the resumed work and
    // the file found in the folder count as one.
    const Run run = publish(base() + QStringList{"--to", kTarget, src});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.files("resume"), QStringList{"window.mp4"});
    QCOMPARE(run.files("published"), QStringList{"window.mp4"});
    QCOMPARE(QFileInfo(output).lastModified(), written);  // not encrypted again
    const tree::ItemList files = section_files(section);
    QCOMPARE(files.size(), before + 1);
    bool found = false;
    // The uuid given in the window must be the published one: the run finished that item and did
    // not make a new one.
    for (tree::ItemData* file : files) {
        if (file->uuid == uuid) {
            found = true;
            QCOMPARE(http_get(file->download_url), file_bytes(output));
        }
    }
    QVERIFY(found);
    QVERIFY(journal->unfinished().isEmpty());
}

void TestPublishCli::a_killed_run_goes_on_where_it_stood() {
    // An account of its own, whose bandwidth server is reached through a relay that counts what is sent.
    FaultyRelay relay(server.port(), FaultyRelay::Fault::none, "PATCH");
    QVERIFY(
        server.add_account("pubkill", "pw-pub", {"--flow-ip", QString("127.0.0.1:%1").arg(relay.port())}));
    // sign_in() fills in the account's id, which leads to its journal, and gives the token for
    // asking the server about the upload.
    int account = 0;
    const QString token = server.sign_in("pubkill", "pw-pub", &account);
    const QString src = dir.filePath("killed");
    QVERIFY(QDir().mkpath(src));
    QVERIFY(QDir().mkpath(dir.filePath("out-killed")));
    // Raw yuv420p takes 320 * 240 * 3 / 2 = 115,200 bytes a frame; 14 s at 25 frames are 350
    // frames, about 40.3 million bytes. The size follows from the picture alone, not from how well
    // an encoder does.
    const QString source = src + "/long lecture.mkv";
    // Two checkpoints' worth (one every 16 MiB on the disk) and more after them.
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=14:size=320x240:rate=25", "-c:v", "rawvideo",
                    "-pix_fmt", "yuv420p", source}));
    const QStringList arguments{"--server",
                                server.base_url(),
                                "--account",
                                "pubkill",
                                "--password-file",
                                dir.filePath("pw"),
                                "--save-dir",
                                dir.filePath("out-killed"),
                                "--json",
                                "--to",
                                "测试分类/中断课程/第一章/第一节",
                                "--create",
                                src};
    // Stopped right after its journal took a checkpoint past 16 MiB, then killed.
    QVERIFY(killed_when_frozen(arguments, "UTO_FREEZE_SEGMENTS", "32"));
    // Opened by path for this other account, and closed again before utopublish runs a second
    // time; `entry` is a copy and stays usable.
    uto::WorkJournal journal;
    QVERIFY(journal.open(uto::WorkJournal::path_for(account)));
    const QList<uto::JournalEntry> left = journal.unfinished();
    QCOMPARE(left.size(), 1);
    const uto::JournalEntry entry = left[0];
    journal.close();
    // The unfinished protected file ends in .part. Without QDir::Hidden a name that begins with a
    // dot would be left out of the list.
    QDir out(dir.filePath("out-killed"));
    const QStringList parts = out.entryList({"*.part"}, QDir::Files | QDir::Hidden);
    QCOMPARE(parts.size(), 1);
    const QByteArray header = fixture::read_file(out.filePath(parts[0])).left(200);
    httplib::Client client("127.0.0.1", server.port());
    // Goes straight to the server and not through the relay. The offset in the answer is how many
    // bytes of the upload the server already has.
    auto head = client.Head(("/upload/" + entry.upload_key.toStdString()).c_str(),
                            httplib::Headers{{"Authorization", "Bearer " + token.toStdString()}});
    QVERIFY(head && head->status == 200);
    const qint64 held = std::stoll(head->get_header_value("Upload-Offset"));
    // The relay has been counting since the first run, so the second run's share is the difference
    // from this figure.
    const qint64 sent_before = relay.forwarded();

    const Run run = publish(arguments);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.files("resume"), QStringList{"long lecture.mkv"});
    QCOMPARE(run.files("published"), QStringList{"long lecture.mkv"});
    QStringList notes;
    for (const QJsonObject& e : run.events) {
        if (e["event"].toString() == "note")
            notes.append(e["text"].toString());
    }
    QCOMPARE(notes.size(), 1);
    // The number in the note is what the run says it kept, in MB; it is used below to check the
    // speed.
    const QRegularExpressionMatch kept =
        QRegularExpression("^已保留 (\\d+) MB，继续加密与上传：long lecture\\.mkv$").match(notes[0]);
    QVERIFY2(kept.hasMatch(), qPrintable(notes[0]));
    // The speed is of this run's work: the kept part, done before, does not count.
    QJsonObject last_progress;
    for (const QJsonObject& e : run.events) {
        if (e["event"].toString() == "progress")
            last_progress = e;
    }
    // Speed times elapsed time gives back the bytes this run claims as its own work. The lower
    // limit of 1 ms keeps the time above zero.
    const double seconds = qMax(1.0, last_progress["elapsed_ms"].toDouble()) / 1000.0;
    const double this_run = last_progress["bytes_per_second"].toDouble() * seconds;
    // Encryption and upload count half each: the kept bytes and those the server held came before.
    const double before = (kept.captured(1).toDouble() * 1048576 + held) / 2;
    // With 40 MiB in total, 16 MiB kept and 8 MiB on the server, (16 + 8) / 2 = 12 MiB came
    // before, so this run may claim at most 40 - 12 + 1 = 29 MiB. The last 1 MiB is allowance.
    QVERIFY2(this_run <= last_progress["bytes_total"].toDouble() - before + (1 << 20),
             qPrintable(QString::number(this_run)));
    // The same file went on: its header (salt, nonce prefix) is the one the killed run wrote,
    // and only what the server lacked was sent, plus a segment at most.
    const QByteArray whole = fixture::read_file(entry.output_path);
    QVERIFY(whole.startsWith(header));
    const qint64 sent = relay.forwarded() - sent_before;
    QVERIFY2(sent <= whole.size() - held + fixture::kSegment + 16,
             qPrintable(QString("%1 of %2").arg(sent).arg(whole.size())));
    // Equal as a whole: the part sent before the kill and the part sent after it meet without a
    // gap or an overlap.
    QVERIFY(server.stored("upload/" + entry.upload_key) == whole);
    QVERIFY(out.entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestPublishCli::a_killed_upload_to_object_storage_goes_on() {
    CephStore store;
    QString error;
    QVERIFY2(store.start(error), qPrintable(error));
    // In front of the store: it counts the bytes utopublish sends there.
    FaultyRelay relay(store.endpoint().section(':', -1).toInt(), FaultyRelay::Fault::none, "PUT");
    // Children inherit this process's environment, so both runs below find the secret there. It is
    // removed again at the end of the test.
    qputenv("UTO_OSS_SECRET", store.secret().toUtf8());
    // The domain options name the store itself while the endpoint option names the relay, so the
    // relay counts the traffic to the endpoint alone.
    const QString stored = store.endpoint() + "/" + CephStore::bucket + "/";
    QVERIFY(server.add_account(
        "puboss", "pw-pub",
        {"--upload-type", "2", "--ali-accessid", store.access_id(), "--ali-bucket", CephStore::bucket,
         "--ali-endpoint", QString("http://127.0.0.1:%1").arg(relay.port()), "--ali-imgdomain", stored,
         "--ali-videodomain", stored, "--ali-savepath", ""}));
    int account = 0;
    QVERIFY(!server.sign_in("puboss", "pw-pub", &account).isEmpty());
    // The store is signed to as S3 (the settings file utopublish shares with the window).
    const QString ini = uto::data_directory(QString()) + "/UTOEncrypt.ini";
    // The temporary QSettings writes the file when it is destroyed at the end of this statement,
    // so the setting is on the disk before utopublish starts.
    QSettings(ini, QSettings::IniFormat).setValue("oss_dialect", "s3");
    const QString src = dir.filePath("to-bucket");
    QVERIFY(QDir().mkpath(src) && QDir().mkpath(dir.filePath("out-bucket")));
    // About 40,320,000 bytes; divided by 5,242,880 that is 7.7, so seven full parts and a shorter
    // eighth.
    const QString source = src + "/bucket lecture.mkv";
    // About 40 MB: eight parts of 5 MiB.
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=14:size=320x240:rate=25", "-c:v", "rawvideo",
                    "-pix_fmt", "yuv420p", source}));
    const QStringList arguments{"--server",
                                server.base_url(),
                                "--account",
                                "puboss",
                                "--password-file",
                                dir.filePath("pw"),
                                "--save-dir",
                                dir.filePath("out-bucket"),
                                "--json",
                                "--to",
                                "测试分类/对象存储课程/第一章/第一节",
                                "--create",
                                src};
    // Stopped right after its journal took the multipart upload it began, then killed.
    QVERIFY(killed_when_frozen(arguments, "UTO_FREEZE_MULTIPART", "1"));
    // Declared outside the block, so that the copy outlives the journal, which is gone before the
    // store is touched and the second run starts.
    uto::JournalEntry entry;
    {
        uto::WorkJournal journal;
        QVERIFY(journal.open(uto::WorkJournal::path_for(account)));
        QCOMPARE(journal.unfinished().size(), 1);
        entry = journal.unfinished()[0];
    }
    // The id of the upload is read from the journal's text, where a space must follow it; an empty
    // capture means that the record looks different.
    const QString id = QRegularExpression(" id=(\\S+) ").match(entry.multipart).captured(1);
    QVERIFY2(!id.isEmpty(), qPrintable(entry.multipart));
    const QByteArray whole = fixture::read_file(entry.output_path);
    // The protected file already had its full size when the multipart upload was recorded, so its
    // parts can be cut from it here.
    QCOMPARE(qint64(whole.size()), entry.output_size);
    // The store holds parts 1 to 3 of the file (whatever the killed run sent), part 2 with another file's
    // bytes.
    const int part = 5 << 20;
    const QString object = QString("/%1/%2").arg(CephStore::bucket, entry.upload_key);
    // Part 3, for example, starts at 2 * 5,242,880 = 10,485,760. Part 2 gets the right size but
    // wrong bytes, so a run that compared sizes alone would keep it and spoil the object. Putting
    // a part again replaces what the killed run sent under that number.
    for (int number = 1; number <= 3; ++number) {
        const QByteArray bytes = number == 2 ? QByteArray(part, 'x') : whole.mid((number - 1) * part, part);
        QCOMPARE(store.request("PUT", QString("%1?partNumber=%2&uploadId=%3").arg(object).arg(number).arg(id),
                               nullptr, bytes),
                 200);
    }
    QByteArray listing;
    QCOMPARE(store.request("GET", object + "?uploadId=" + id, &listing), 200);
    qint64 held = 0;
    QRegularExpression listed("<PartNumber>(\\d+)</PartNumber>.*?<Size>(\\d+)</Size>");
    for (auto it = listed.globalMatch(QString::fromUtf8(listing)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Part 2 counts as nothing held, since it has to be sent again. With just parts 1 to 3
        // listed this gives 2 * 5,242,880 = 10,485,760.
        held += m.captured(1) == "2" ? 0 : m.captured(2).toLongLong();
    }
    const qint64 sent_before = relay.forwarded();

    const Run run = publish(arguments);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.files("resume"), QStringList{"bucket lecture.mkv"});
    QCOMPARE(run.files("published"), QStringList{"bucket lecture.mkv"});
    const qint64 sent = relay.forwarded() - sent_before;
    qInfo("the store held %lld of %d bytes of this file; %lld were sent after the kill", held, whole.size(),
          sent);
    // For a file of 40,320,000 bytes with 10,485,760 held, at most 40,320,000 - 10,485,760 +
    // 5,242,880 = 35,077,120 bytes may pass; sending everything again would go over that.
    QVERIFY2(sent <= whole.size() - held + part, qPrintable(QString::number(sent)));
    // The object is the protected file, joined from its parts.
    QCOMPARE(store.object_etag(entry.upload_key), CephStore::joined_etag(whole, part));
    QVERIFY(store.object(entry.upload_key) == whole);
    // An upload still open here would mean that the run began a second one, or never completed the
    // one it took up.
    QStringList open;
    QVERIFY(store.open_uploads(entry.upload_key, open));
    QCOMPARE(open, QStringList());
    // Taken out again, because exit_codes() runs later with the same settings file.
    QSettings(ini, QSettings::IniFormat).remove("oss_dialect");
    qunsetenv("UTO_OSS_SECRET");
}

// Each row is one run. As the rows show, 2 stands for arguments that cannot be carried out as
// given, 1 for a sign-in or a file that failed, and 0 for success.
void TestPublishCli::exit_codes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");  // a part of what it printed
    const QString broken = dir.filePath("broken");
    QDir().mkpath(broken);
    QFile garbage(broken + "/garbage.mp4");
    if (garbage.open(QIODevice::WriteOnly))
        garbage.write(QByteArray(4096, 'x'));
    // Closed so that the bytes are on the disk before a run reads the file.
    garbage.close();
    // Has neither a password nor --json: each row adds its own way of giving the password, and the
    // message is looked for in plain text.
    const QStringList without_password = {"--server", server.base_url(), "--account", "pub", "--save-dir",
                                          dir.filePath("out"), "--to", kTarget, broken};
    QTest::newRow("help") << QStringList{"--help"} << QByteArray() << 0 << "usage: utopublish";
    QTest::newRow("nothing") << QStringList() << QByteArray() << 2 << "--server is missing";
    QTest::newRow("password as an argument") << without_password + QStringList{"--password", "pw-pub"} << QByteArray()
                                             << 2 << "never given on the command line";
    QTest::newRow("empty password on standard input") << without_password << QByteArray("\n") << 2
                                                      << "the password is empty";
    QTest::newRow("password file missing")
        << without_password + QStringList{"--password-file", dir.filePath("nope")} << QByteArray() << 2
        << "cannot read the password";
    // Two names where at least three are needed.
    QTest::newRow("malformed target") << base() + QStringList{"--to", "课程/章", broken} << QByteArray() << 2
                                      << "does not name course/chapter/section";
    QTest::newRow("missing path") << base() + QStringList{"--to", kTarget, dir.filePath("gone.mp4")} << QByteArray()
                                  << 2 << "gone.mp4: no such file";
    QTest::newRow("save folder missing")
        << QStringList{"--server", server.base_url(), "--account", "pub", "--password-file", dir.filePath("pw"),
                       "--save-dir", dir.filePath("no-such-folder"), "--to", kTarget, broken}
        << QByteArray() << 2 << "is not a folder";
    // Nothing is expected to listen on port 1 of this machine, so the connection is refused at
    // once. The password is given properly, which leaves the sign-in as the only thing to fail.
    QTest::newRow("server not answering")
        << QStringList{"--server", "http://127.0.0.1:1", "--account", "pub", "--to", kTarget, broken}
        << QByteArray("pw-pub\n") << 1 << "cannot sign in";
    QTest::newRow("wrong password") << without_password << QByteArray("wrong\n") << 1 << "cannot sign in";
    // The course and chapter exist from the first test; only the section is missing.
    QTest::newRow("missing section without --create")
        << base() + QStringList{"--to", "命令行课程/第一章/没有这节", broken} << QByteArray() << 2
        << "section \"没有这节\" is not there";
    QTest::newRow("dry run") << base() + QStringList{"--to", "新课程/章/节", "--create", "--dry-run", broken}
                             << QByteArray() << 0 << "\"dry_run\":true";
    // Must come after the row "dry run": it names the same course without --create, and would find
    // it if the dry run had made anything.
    QTest::newRow("the dry run made nothing") << base() + QStringList{"--to", "新课程/章/节", broken} << QByteArray()
                                              << 2 << "course \"新课程\" is not there";
    QTest::newRow("a file that is no video")
        << base() + QStringList{"--to", kTarget, broken} << QByteArray() << 1 << "\"reason\":\"无法识别的媒体文件\"";
}

void TestPublishCli::exit_codes() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, said);
    const Run run = publish(arguments, input);
    QCOMPARE(run.code, code);
    // The two streams are searched together, since some messages are JSON events on standard
    // output and others plain text.
    QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
    // Holds for every row, also the one that passes the password as an argument: the refusal must
    // not repeat it.
    QVERIFY(!(run.out + run.err).contains("pw-pub"));
    // Sign-in failures also end with 1 but never reach "done", so these checks are for the run
    // that got as far as the unreadable video.
    if (code == 1 && arguments.contains("--json") && run.last()["event"] == "done") {
        QCOMPARE(run.files("failed"), QStringList{"garbage.mp4"});
        QCOMPARE(run.last()["exit_code"].toInt(), 1);
    }
}

QTEST_MAIN(TestPublishCli)
#include "tst_publishcli.moc"
