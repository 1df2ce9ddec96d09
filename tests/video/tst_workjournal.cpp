// The work list's journal on its own: what it keeps and gives back, what it
// does with files that are not its own, and that a process killed right after
// a write leaves that write readable.
#include <csignal>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>
#include "course/items/workjournal.h"

namespace {

// The result depends on the uuid alone, so a test can build the expected entry again and compare
// it with what the journal gives back: "x" has the source "/videos/x.mp4" and the key "1-x.uto6".
// Output size, digests and progress flags stay at their defaults, as for work not yet encrypted.
uto::JournalEntry entry(const QString& uuid) {
    uto::JournalEntry e;
    e.uuid = uuid;
    e.source_path = "/videos/" + uuid + ".mp4";
    e.source_size = 1000;
    e.source_mtime_ms = 1700000000123;
    e.section_uuid = "S";
    e.course_id = 7;
    e.name = QString::fromUtf8("第一课 ") + uuid + ".mp4";
    e.order_num = 3;
    e.output_path = "/out/" + uuid + ".mp4.uto6";
    e.upload_key = "1-" + uuid + ".uto6";
    return e;
}

// Uses a connection of its own, so it reaches rows without passing through WorkJournal. One string
// may hold several statements; the first that fails ends the run and gives false. The handle is
// closed after a failure too, since sqlite3_open can leave one behind even then.
bool run_sql(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

// QtTest runs the private slots in the order declared and calls a slot named with _data first to
// get the rows for its test. Every test works in its own temporary directory, so none depends on
// what another wrote.
class TestWorkJournal : public QObject {
    Q_OBJECT
private slots:
    void steps_are_kept_across_opens();
    void forget_and_unfinished();
    void a_journal_of_the_version_before_is_taken_up();
    void foreign_files_are_left_alone_data();
    void foreign_files_are_left_alone();
    void unsound_rows_are_left_out_data();
    void unsound_rows_are_left_out();
    void a_write_survives_a_kill();
};

void TestWorkJournal::steps_are_kept_across_opens() {
    QTemporaryDir dir;
    const QString path = dir.filePath("j.db");
    uto::JournalEntry a = entry("a");
    {
        // This journal lives only in the inner scope, so the entries checked below come from a
        // second object that opened the file anew.
        uto::WorkJournal journal;
        QVERIFY2(journal.open(path), qPrintable(journal.error()));
        QVERIFY(journal.save(a));
        QVERIFY(journal.save(entry("b")));
        // The next step of `a` replaces its entry, in place in the order.
        a.output_size = 4242;
        a.output_md5 = QString(32, 'c');
        a.output_sha256 = QString(64, 'd');
        a.uploaded = true;
        a.checkpoint = "uto-checkpoint 1 tag=0123456789ab segments=64";
        a.multipart = "uto-multipart 1 id=2~Ab.c-d part=5242880 started=1700000000";
        QVERIFY(journal.save(a));
    }
    uto::WorkJournal again;
    QVERIFY(again.open(path));
    const QList<uto::JournalEntry> kept = again.entries();
    QCOMPARE(kept.size(), 2);
    // `a` was saved last but must still come first: a later save under the same uuid keeps the
    // place of the first.
    QVERIFY(kept[0] == a);
    QVERIFY(kept[1] == entry("b"));
}

void TestWorkJournal::a_journal_of_the_version_before_is_taken_up() {
    // As the program wrote it before encryptions kept checkpoints.
    QTemporaryDir dir;
    const QString path = dir.filePath("j.db");
    // The table has neither a checkpoint nor a multipart column, and user_version is 1. The INSERT
    // names no columns, so its 19 values must stay in the order of the table's definition.
    QVERIFY(run_sql(path,
                    "CREATE TABLE jobs (seq INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL UNIQUE,"
                    " source_path TEXT NOT NULL, source_size INTEGER NOT NULL, source_mtime_ms INTEGER NOT NULL,"
                    " section_uuid TEXT NOT NULL, course_id INTEGER NOT NULL, name TEXT NOT NULL,"
                    " order_num INTEGER NOT NULL, file_type INTEGER NOT NULL, need_encrypt INTEGER NOT NULL,"
                    " duration INTEGER NOT NULL, output_path TEXT NOT NULL, output_size INTEGER NOT NULL,"
                    " output_md5 TEXT NOT NULL, output_sha256 TEXT NOT NULL, upload_key TEXT NOT NULL,"
                    " uploaded INTEGER NOT NULL, registered INTEGER NOT NULL);"
                    "INSERT INTO jobs VALUES (1, 'a', '/videos/a.mp4', 1000, 1700000000123, 'S', 7, 'a.mp4', 3, 0, 1,"
                    " 0, '/out/a.mp4.uto6', -1, '', '', '1-a.uto6', 0, 0);"
                    "PRAGMA user_version=1;"));
    uto::WorkJournal journal;
    QVERIFY2(journal.open(path), qPrintable(journal.error()));
    QList<uto::JournalEntry> kept = journal.entries();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept[0].upload_key, QString("1-a.uto6"));
    // Columns the older table lacked must read as empty, which means no saved progress.
    QVERIFY(kept[0].checkpoint.isEmpty());
    QVERIFY(kept[0].multipart.isEmpty());
    kept[0].checkpoint = "uto-checkpoint 1 tag=0123456789ab segments=32";
    kept[0].multipart = "uto-multipart 1 id=abc part=5242880 started=-1";
    // Saving both fields shows that the table can now store them, not only that the old row can be
    // read.
    QVERIFY(journal.save(kept[0]));
    journal.close();
    QVERIFY(journal.open(path));  // once taken up, it opens as it is
    // value(0) gives a default entry when the list is empty, so a lost row fails the comparison
    // instead of indexing out of range.
    QCOMPARE(journal.entries().value(0).checkpoint, kept[0].checkpoint);
    QCOMPARE(journal.entries().value(0).multipart, kept[0].multipart);
}

void TestWorkJournal::forget_and_unfinished() {
    QTemporaryDir dir;
    uto::WorkJournal journal;
    QVERIFY(journal.open(dir.filePath("j.db")));
    uto::JournalEntry done = entry("done");
    // An uploaded entry needs an output size, otherwise it counts as unsound and is left out of
    // entries(), which would spoil the count at the end.
    done.output_size = 1;
    done.uploaded = done.registered = true;
    for (const uto::JournalEntry& e : {entry("a"), done, entry("b")}) QVERIFY(journal.save(e));
    QVERIFY(journal.forget("a"));
    const QList<uto::JournalEntry> left = journal.unfinished();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].uuid, QString("b"));
    // unfinished() only filters: of the three saved, "a" is forgotten, while "done" is skipped
    // there but still kept here beside "b".
    QCOMPARE(journal.entries().size(), 2);
}

void TestWorkJournal::foreign_files_are_left_alone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("not a database at all\n");
    // The file starts as an SQLite database does, but the rest of its header is zeros, so a look
    // at the opening text alone would not be enough to refuse it.
    QTest::newRow("zeros") << QByteArray(8192, '\0').replace(0, 16, "SQLite format 3\0");
    QTest::newRow("random") << QByteArray::fromHex(QByteArray("deadbeef").repeated(4096));
}

void TestWorkJournal::foreign_files_are_left_alone() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("j.db");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    uto::WorkJournal journal;
    QVERIFY(!journal.open(path));
    QVERIFY(!journal.error().isEmpty());
    QVERIFY(!journal.is_open());
    // After a refused open, save() must report failure too and must not create a database in place
    // of the file.
    QVERIFY(!journal.save(entry("a")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);  // never rewritten
}

void TestWorkJournal::unsound_rows_are_left_out_data() {
    QTest::addColumn<QByteArray>("change");
    QTest::newRow("no uuid") << QByteArray("UPDATE jobs SET uuid = '' WHERE uuid = 'x'");
    QTest::newRow("no source") << QByteArray("UPDATE jobs SET source_path = '' WHERE uuid = 'x'");
    QTest::newRow("no key") << QByteArray("UPDATE jobs SET upload_key = '' WHERE uuid = 'x'");
    QTest::newRow("negative size") << QByteArray("UPDATE jobs SET source_size = -5 WHERE uuid = 'x'");
    // entry() sets no output size, so the uploaded flag alone contradicts the row.
    QTest::newRow("uploaded without output") << QByteArray("UPDATE jobs SET uploaded = 1 WHERE uuid = 'x'");
    QTest::newRow("output size below -1") << QByteArray("UPDATE jobs SET output_size = -2 WHERE uuid = 'x'");
}

void TestWorkJournal::unsound_rows_are_left_out() {
    QFETCH(QByteArray, change);
    QTemporaryDir dir;
    const QString path = dir.filePath("j.db");
    {
        uto::WorkJournal journal;
        QVERIFY(journal.open(path));
        QVERIFY(journal.save(entry("x")) && journal.save(entry("y")));
    }
    // The inner scope has ended the first journal, so this edit stands for damage done between two
    // runs.
    QVERIFY(run_sql(path, change.constData()));
    uto::WorkJournal journal;
    // One unsound row must not make the whole journal unusable: opening succeeds and only "x" is
    // missing.
    QVERIFY(journal.open(path));
    const QList<uto::JournalEntry> kept = journal.entries();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept[0].uuid, QString("y"));
}

// The test starts its own program again with UTO_JOURNAL_CHILD set to the journal's path; that
// variable sends the second process into the writing loop, which only a failure or the kill ends.
void TestWorkJournal::a_write_survives_a_kill() {
    // A child writes entries and says which one it has written; killed without
    // warning, every entry it reported must be there, whole.
    if (qEnvironmentVariableIsSet("UTO_JOURNAL_CHILD")) {
        uto::WorkJournal journal;
        if (!journal.open(qEnvironmentVariable("UTO_JOURNAL_CHILD")))
            ::_exit(3);
        for (int i = 0;; ++i) {
            uto::JournalEntry e = entry(QString::number(i));
            if (!journal.save(e))
                ::_exit(4);
            printf("saved %d\n", i);
            // Output to a pipe is held in a buffer, so without the flush the parent would not hear
            // of each save as it happens.
            fflush(stdout);
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("j.db");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UTO_JOURNAL_CHILD", path);
    child.setProcessEnvironment(env);
    // The slot's name as argument makes the child run this test alone.
    child.start(QCoreApplication::applicationFilePath(), {"a_write_survives_a_kill"});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    while (said.count("saved ") < 20 && child.waitForReadyRead(30000)) said += child.readAllStandardOutput();
    // A child that could not open or save has already exited, and fails here rather than passing
    // for a killed one.
    QCOMPARE(child.state(), QProcess::Running);
    QVERIFY(child.processId() > 0);  // never 0: that would be the whole process group
    ::kill(child.processId(), SIGKILL);
    child.waitForFinished();
    // Reports sent between the last read and the kill are still in the pipe, and they count as
    // promises too.
    said += child.readAllStandardOutput();
    int last = -1;
    for (const QByteArray& line : said.split('\n')) {
        if (line.startsWith("saved "))
            last = line.mid(6).toInt();
    }
    // Numbers start at 0, so twenty reports end at 19 or later.
    QVERIFY(last >= 19);
    uto::WorkJournal journal;
    QVERIFY2(journal.open(path), qPrintable(journal.error()));
    const QList<uto::JournalEntry> kept = journal.entries();
    // There may be one entry more than was reported, if the kill fell between a save and its
    // report. The check also keeps the index below in range.
    QVERIFY(kept.size() >= last + 1);
    for (int i = 0; i <= last; ++i) QVERIFY(kept[i] == entry(QString::number(i)));
}

QTEST_GUILESS_MAIN(TestWorkJournal)
#include "tst_workjournal.moc"
