// What utopublish decides before it sends anything: its arguments, the target
// path, the files a folder stands for, and which of them are published again.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include "publish/publishoptions.h"
#include "publish/publishplan.h"
#include "publish/sectionpath.h"

class TestPublishPlan : public QObject {
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void section_paths_data();
    void section_paths();
    void password_lines_data();
    void password_lines();
    void folders_give_the_files_the_window_takes();
    void the_journal_and_the_section_decide_what_is_sent();
};

namespace {
const QStringList kGood = {"--server", "http://127.0.0.1:9", "--account", "teacher", "--to", "c/ch/s", "a.mp4"};
}

void TestPublishPlan::arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");  // a part of the message; empty: accepted
    QTest::newRow("complete") << kGood << "";
    QTest::newRow("paths after --") << QStringList(kGood.mid(0, 6)) + QStringList{"--", "--odd.mp4"} << "";
    QTest::newRow("https with port and slash")
        << QStringList{"--server", "https://h.example:8443/", "--account", "a", "--to", "c/ch/s", "x"} << "";
    QTest::newRow("nothing") << QStringList() << "--server is missing";
    QTest::newRow("no account") << QStringList{"--server", "http://h", "--to", "c/ch/s", "x"} << "--account is missing";
    QTest::newRow("blank account") << QStringList{"--server", "http://h", "--account", "  ", "--to", "c/ch/s", "x"}
                                   << "--account is missing";
    QTest::newRow("no target") << QStringList{"--server", "http://h", "--account", "a", "x"} << "--to is missing";
    QTest::newRow("no path") << QStringList(kGood.mid(0, 6)) << "no file or folder";
    QTest::newRow("value missing at the end") << QStringList(kGood) + QStringList{"--save-dir"} << "--save-dir needs a value";
    QTest::newRow("empty value") << QStringList{"--server", "", "--account", "a"} << "--server needs a value";
    QTest::newRow("unknown option") << QStringList(kGood) + QStringList{"--frobnicate"} << "unknown option --frobnicate";
    QTest::newRow("password as an argument") << QStringList(kGood) + QStringList{"--password", "x"} << "never given";
    QTest::newRow("password= as an argument") << QStringList(kGood) + QStringList{"--password=x"} << "never given";
    QTest::newRow("server not http") << QStringList{"--server", "ftp://h", "--account", "a", "--to", "c/ch/s", "x"}
                                     << "not an http(s) address";
    QTest::newRow("server with a path")
        << QStringList{"--server", "http://h/api", "--account", "a", "--to", "c/ch/s", "x"} << "not an http(s) address";
    QTest::newRow("server with credentials")
        << QStringList{"--server", "http://u:p@h", "--account", "a", "--to", "c/ch/s", "x"} << "not an http(s) address";
    QTest::newRow("server no host") << QStringList{"--server", "http://", "--account", "a", "--to", "c/ch/s", "x"}
                                    << "not an http(s) address";
    QTest::newRow("empty path") << QStringList(kGood) + QStringList{""} << "an empty path";
}

void TestPublishPlan::arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    uto::PublishOptions options;
    const QString said = uto::parse_publish_arguments(arguments, options);
    if (error.isEmpty())
        QVERIFY2(said.isEmpty(), qPrintable(said));
    else
        QVERIFY2(said.contains(error), qPrintable(said));
}

void TestPublishPlan::section_paths_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<QString>("course");  // empty: refused
    QTest::addColumn<QString>("section");
    QTest::newRow("course chapter section") << "课程/第一章/第一节" << QStringList() << "课程" << "第一节";
    QTest::newRow("with a category") << "分类/课程/章/节" << QStringList{"分类"} << "课程" << "节";
    QTest::newRow("with a sub-category") << "分类/子/课程/章/节" << QStringList{"分类", "子"} << "课程" << "节";
    QTest::newRow("blanks trimmed") << " a / b / c " << QStringList() << "a" << "c";
    QTest::newRow("two names") << "课程/章" << QStringList() << "" << "";
    QTest::newRow("six names") << "a/b/c/d/e/f" << QStringList() << "" << "";
    QTest::newRow("empty name") << "a//c" << QStringList() << "" << "";
    QTest::newRow("blank name") << "a/ /c/d" << QStringList() << "" << "";
    QTest::newRow("trailing slash") << "a/b/c/" << QStringList() << "" << "";
    QTest::newRow("empty") << "" << QStringList() << "" << "";
}

void TestPublishPlan::section_paths() {
    QFETCH(QString, text);
    QFETCH(QStringList, categories);
    QFETCH(QString, course);
    QFETCH(QString, section);
    uto::SectionPath path;
    const QString error = uto::parse_section_path(text, path);
    QCOMPARE(error.isEmpty(), !course.isEmpty());
    if (course.isEmpty())
        return;
    QCOMPARE(path.categories, categories);
    QCOMPARE(path.course, course);
    QCOMPARE(path.section, section);
}

void TestPublishPlan::password_lines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("password");
    QTest::newRow("line") << QByteArray("secret\n") << "secret";
    QTest::newRow("no line end") << QByteArray("secret") << "secret";
    QTest::newRow("windows line end") << QByteArray("secret\r\nsecond") << "secret";
    QTest::newRow("blanks kept") << QByteArray(" se cret \n") << " se cret ";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("empty first line") << QByteArray("\nsecret") << "";
}

void TestPublishPlan::password_lines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, password);
    QCOMPARE(uto::first_line(bytes), password);
}

void TestPublishPlan::folders_give_the_files_the_window_takes() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("videos/week 2"));
    for (const char* name : {"videos/b.mp4", "videos/a.MKV", "videos/notes.txt", "videos/out.uto6",
                             "videos/week 2/c.mp3", "videos/week 2/d.jpg", "loose.avi", "readme.md"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(dir.filePath("videos"), dir.filePath("videos/week 2/loop")));
    const QString root = dir.path();
    const uto::SourceFiles found = uto::collect_sources(
        {root + "/videos", root + "/loose.avi", root + "/videos/b.mp4", root + "/readme.md", root + "/gone.mp4"});
    QCOMPARE(found.files, (QStringList{root + "/videos/a.MKV", root + "/videos/b.mp4", root + "/videos/week 2/c.mp3",
                                       root + "/videos/week 2/d.jpg", root + "/loose.avi"}));
    QCOMPARE(found.errors.size(), 2);
    QVERIFY(found.errors[0].startsWith(root + "/readme.md: not a video"));
    QVERIFY(found.errors[1].startsWith(root + "/gone.mp4: no such file"));
}

void TestPublishPlan::the_journal_and_the_section_decide_what_is_sent() {
    QTemporaryDir dir;
    const QStringList names = {"same",   "changed", "removed", "unfinished",          "other-section",
                               "window", "new",     "edited",  "unfinished-elsewhere"};
    QStringList files;
    for (const QString& name : names) {
        files.append(dir.filePath(name + ".mp4"));
        QFile file(files.last());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("12345") == 5);
    }
    auto entry = [&](int index, const QString& section, bool registered) {
        const QFileInfo info(files[index]);
        uto::JournalEntry e;
        e.uuid = names[index] + "-uuid";
        e.source_path = files[index];
        e.source_size = info.size();
        e.source_mtime_ms = info.lastModified().toMSecsSinceEpoch();
        e.section_uuid = section;
        e.registered = registered;
        return e;
    };
    QList<uto::JournalEntry> journal;
    uto::JournalEntry older = entry(0, "S", true);
    older.uuid = "older-uuid";
    older.source_size = 1;  // an earlier version, published before this one
    journal << older << entry(0, "S", true) << entry(1, "S", true) << entry(2, "S", true)
            << entry(3, "S", false) << entry(4, "T", true) << entry(7, "S", true) << entry(8, "T", false);
    journal[2].source_size = 4;  // "changed" was 4 bytes when it was published
    journal[6].source_mtime_ms -= 1000;  // "edited" was rewritten in place since, at the same size
    uto::SectionFacts section;
    section.section_uuid = "S";
    section.file_uuids = {"same-uuid", "changed-uuid", "unfinished-uuid", "edited-uuid"};
    section.file_source_paths = {files[5]};
    const QList<uto::PlannedFile> plan = uto::plan_publishing(files, journal, section);
    QCOMPARE(plan.size(), files.size());
    using P = uto::PlannedFile;
    // Work left unfinished for another section is that section's: this one gets the file anew.
    const QList<P::Action> wanted = {P::kSkip, P::kPublish, P::kPublish, P::kResume, P::kPublish,
                                     P::kSkip, P::kPublish, P::kPublish, P::kPublish};
    for (int i = 0; i < files.size(); ++i) {
        QCOMPARE(plan[i].path, files[i]);
        QVERIFY2(plan[i].action == wanted[i], qPrintable(names[i] + ": " + plan[i].note));
    }
    QVERIFY(plan[1].note.contains("changed"));
    QVERIFY(plan[2].note.contains("no longer"));
    QVERIFY(plan[7].note.contains("changed"));
}

QTEST_MAIN(TestPublishPlan)
#include "tst_publishplan.moc"
