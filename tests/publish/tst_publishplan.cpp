// What utopublish decides before it sends anything: its arguments, the target
// path, the files a folder stands for, and which of them are published again;
// and what it tells: failures that stay on a terminal's screen above the
// progress, a summary that names them, a speed of this run's work only.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include "publish/publishoptions.h"
#include "publish/publishplan.h"
#include "publish/publishreport.h"
#include "publish/sectionpath.h"

// Qt Test runs a slot once for each row of the table that its `_data` partner fills, and never
// runs the partner as a test itself. The four slots without a table build their own fixture: real
// files in a temporary folder, a pseudo-terminal, or a stream in memory.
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
    void failures_stay_on_the_terminal_and_in_the_summary();
    void work_carried_over_does_not_count_for_the_speed();
};

namespace {
// The order matters: the first six words are three options with their values and the seventh is
// the path, so `mid(0, 6)` gives complete options with no path. An option added here would shift
// that cut.
const QStringList kGood = {"--server", "http://127.0.0.1:9", "--account", "teacher", "--to", "c/ch/s", "a.mp4"};
}

// Refusals are matched by a fragment of the message, so a row also pins which check answers, not
// just that one did.
void TestPublishPlan::arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");  // a part of the message; empty: accepted
    QTest::newRow("complete") << kGood << "";
    // The name starts with two dashes on purpose: without the `--` before it, it would have the
    // form of an option.
    QTest::newRow("paths after --") << QStringList(kGood.mid(0, 6)) + QStringList{"--", "--odd.mp4"} << "";
    QTest::newRow("https with port and slash")
        << QStringList{"--server", "https://h.example:8443/", "--account", "a", "--to", "c/ch/s", "x"} << "";
    QTest::newRow("nothing") << QStringList() << "--server is missing";
    QTest::newRow("no account") << QStringList{"--server", "http://h", "--to", "c/ch/s", "x"} << "--account is missing";
    // An account of blanks alone gets the same message as one that was not given.
    QTest::newRow("blank account") << QStringList{"--server", "http://h", "--account", "  ", "--to", "c/ch/s", "x"}
                                   << "--account is missing";
    QTest::newRow("no target") << QStringList{"--server", "http://h", "--account", "a", "x"} << "--to is missing";
    QTest::newRow("no path") << QStringList(kGood.mid(0, 6)) << "no file or folder";
    QTest::newRow("value missing at the end") << QStringList(kGood) + QStringList{"--save-dir"} << "--save-dir needs a value";
    // This row also lacks `--to` and a path, yet the message has to be about the empty value: that
    // is reported ahead of what is missing.
    QTest::newRow("empty value") << QStringList{"--server", "", "--account", "a"} << "--server needs a value";
    QTest::newRow("unknown option") << QStringList(kGood) + QStringList{"--frobnicate"} << "unknown option --frobnicate";
    // The two spellings reach the parser differently, as two words and as one, so each has its
    // row. Both must get the special message, not the one for an unknown option.
    QTest::newRow("password as an argument") << QStringList(kGood) + QStringList{"--password", "x"} << "never given";
    QTest::newRow("password= as an argument") << QStringList(kGood) + QStringList{"--password=x"} << "never given";
    QTest::newRow("server not http") << QStringList{"--server", "ftp://h", "--account", "a", "--to", "c/ch/s", "x"}
                                     << "not an http(s) address";
    // A lone slash after the port is accepted above; anything longer is refused.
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
    // Any string contains the empty string, so an accepted row checked with `contains` would pass
    // whatever the parser said.
    if (error.isEmpty())
        QVERIFY2(said.isEmpty(), qPrintable(said));
    else
        QVERIFY2(said.contains(error), qPrintable(said));
}

// Names count from the end: the last three are course, chapter and section, and up to two before
// them are categories. Three to five names are therefore valid, and the rows with two and six sit
// just outside.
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
    // Four names would be a valid count, so it is the blank second one that must cause the
    // refusal.
    QTest::newRow("blank name") << "a/ /c/d" << QStringList() << "" << "";
    // Splitting at the slashes leaves an empty fourth name, which is refused rather than dropped.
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
    // An error must come exactly when the row expects no course. Refused rows stop after this, so
    // what `path` holds after a refusal is not fixed by the test.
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
    // Both characters of the line end go, and the second line is ignored.
    QTest::newRow("windows line end") << QByteArray("secret\r\nsecond") << "secret";
    // Blanks can be part of a password, so unlike the names of a section path they are not
    // trimmed.
    QTest::newRow("blanks kept") << QByteArray(" se cret \n") << " se cret ";
    QTest::newRow("empty") << QByteArray() << "";
    // An empty first line is the answer; the search does not go on to the next one.
    QTest::newRow("empty first line") << QByteArray("\nsecret") << "";
}

void TestPublishPlan::password_lines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, password);
    QCOMPARE(uto::first_line(bytes), password);
}

// Checks the filter, the order, the removal of repeats and the errors in one call, over a small
// tree.
void TestPublishPlan::folders_give_the_files_the_window_takes() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("videos/week 2"));
    // The upper-case ending must be accepted like a lower-case one. `notes.txt` and `out.uto6` lie
    // inside a folder that is passed whole, where files of other kinds are left out silently.
    for (const char* name : {"videos/b.mp4", "videos/a.MKV", "videos/notes.txt", "videos/out.uto6",
                             "videos/week 2/c.mp3", "videos/week 2/d.jpg", "loose.avi", "readme.md"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The link leads back to the folder above it: following it would list the same files again
    // under longer paths, or never end.
    QVERIFY(QFile::link(dir.filePath("videos"), dir.filePath("videos/week 2/loop")));
    const QString root = dir.path();
    // `b.mp4` is named after the folder that already gave it and must not appear twice.
    // `readme.md` is named directly, so it earns an error, unlike `notes.txt`.
    const uto::SourceFiles found = uto::collect_sources(
        {root + "/videos", root + "/loose.avi", root + "/videos/b.mp4", root + "/readme.md", root + "/gone.mp4"});
    // The arguments keep their order; inside a folder the files are sorted, with its own files
    // ahead of those of its sub-folder.
    QCOMPARE(found.files, (QStringList{root + "/videos/a.MKV", root + "/videos/b.mp4", root + "/videos/week 2/c.mp3",
                                       root + "/videos/week 2/d.jpg", root + "/loose.avi"}));
    QCOMPARE(found.errors.size(), 2);
    QVERIFY(found.errors[0].startsWith(root + "/readme.md: not a video"));
    QVERIFY(found.errors[1].startsWith(root + "/gone.mp4: no such file"));
}

void TestPublishPlan::the_journal_and_the_section_decide_what_is_sent() {
    QTemporaryDir dir;
    // The position in this list is the file's number in `entry`, in the journal and in `wanted`,
    // so a new case belongs at the end.
    const QStringList names = {"same",   "changed", "removed", "unfinished",          "other-section",
                               "window", "new",     "edited",  "unfinished-elsewhere"};
    QStringList files;
    for (const QString& name : names) {
        files.append(dir.filePath(name + ".mp4"));
        QFile file(files.last());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("12345") == 5);
    }
    // Describes the file as it is on disk now, so an entry left alone means an unchanged file. The
    // cases below arise by altering single fields afterwards.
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
    // Two entries now share one path, and the outdated one comes first. "same" must still be
    // skipped, on the strength of the later entry.
    uto::JournalEntry older = entry(0, "S", true);
    older.uuid = "older-uuid";
    older.source_size = 1;  // an earlier version, published before this one
    // Journal positions are not file numbers: `older` takes position 0, so file 1 is at 2 and file
    // 7 at 6. Files 5 and 6 have no entry at all.
    journal << older << entry(0, "S", true) << entry(1, "S", true) << entry(2, "S", true)
            << entry(3, "S", false) << entry(4, "T", true) << entry(7, "S", true) << entry(8, "T", false);
    journal[2].source_size = 4;  // "changed" was 4 bytes when it was published
    journal[6].source_mtime_ms -= 1000;  // "edited" was rewritten in place since, at the same size
    uto::SectionFacts section;
    section.section_uuid = "S";
    // "removed-uuid" is absent although the journal calls it registered here, which must lead to
    // publishing again. "unfinished-uuid" is present but not registered, which must lead to
    // resuming.
    section.file_uuids = {"same-uuid", "changed-uuid", "unfinished-uuid", "edited-uuid"};
    // "window" is known to the section by its source path alone, and that is enough to skip it.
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
    // The action alone would not show why a file is sent again. Files 1 and 7 differ by size and
    // by time, and both must be called changed.
    QVERIFY(plan[1].note.contains("changed"));
    QVERIFY(plan[2].note.contains("no longer"));
    QVERIFY(plan[7].note.contains("changed"));
}

namespace {

// What a terminal shows after `bytes`: the lines of its screen, for the line
// ends, the carriage return and the erasing and moving up that the progress uses.
QStringList screen(const QByteArray& bytes) {
    // Columns count bytes, not characters: a Chinese character takes three. Rows are decoded only
    // at the end, when each character is whole.
    QList<QByteArray> rows{QByteArray()};
    int row = 0, column = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            // The column stays, as on a real terminal; the pseudo-terminal by default puts a
            // carriage return before each line feed written to it.
            if (++row == rows.size())
                rows.append(QByteArray());
        } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            int end = i + 2;
            while (end < bytes.size() &&
                   (isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'))
                ++end;
            // A missing number reads as 0 and becomes 1, so `ESC[A` moves up one row and `ESC[2A`
            // two.
            const int count = qMax(1, bytes.mid(i + 2, end - i - 2).toInt());
            if (end < bytes.size() && bytes[end] == 'K')
                rows[row].truncate(column);
            else if (end < bytes.size() && bytes[end] == 'A')
                row = qMax(0, row - count);
            // `end` is at the final letter, and the loop's own step passes it, so it is not
            // printed as text.
            i = end;
        } else {
            QByteArray& line = rows[row];
            // After a move up the cursor can stand beyond the end of a shorter row; blanks fill
            // the gap.
            if (line.size() < column)
                line.append(QByteArray(column - line.size(), ' '));
            line.replace(column, 1, QByteArray(1, c));
            ++column;
        }
    }
    QStringList lines;
    for (const QByteArray& line : rows) lines.append(QString::fromUtf8(line));
    return lines;
}

}  // namespace

void TestPublishPlan::failures_stay_on_the_terminal_and_in_the_summary() {
    // Progress and failures go to two streams of one terminal, the progress
    // buffered as standard output is: a redraw must never wipe a failure.
    int master = -1, slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    // Each stream owns a duplicate, so closing one leaves the other and `slave` open.
    FILE* out = fdopen(dup(slave), "w");
    FILE* err = fdopen(dup(slave), "w");
    QVERIFY(out && err);
    // Progress now reaches the terminal only when flushed, while failures go out at once. Without
    // a flush between them, the two would arrive in the wrong order.
    setvbuf(out, nullptr, _IOFBF, 1 << 16);
    setvbuf(err, nullptr, _IONBF, 0);
    {
        uto::PublishReport report(uto::PublishReport::kTerminal, out, err);
        report.begin(3, 3000);
        report.progress(1, "/v/a.mp4", "uploading", 0.5, 500);
        report.failed("/v/a.mp4", "上传服务器返回错误，HTTP 状态 503（storage unavailable）");
        report.progress(2, "/v/b.mp4", "encrypting", 0.2, 1200);
        report.failed("/v/b.mp4", "加密失败");
        report.progress(3, "/v/c.mp4", "registering", 1.0, 3000);
        report.published("/v/c.mp4", "u", "/out/c.mp4.uto6");
        report.finished(1, 0, 2, 1);
    }
    fclose(out);
    fclose(err);
    ::close(slave);
    QByteArray said;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // Reading starts only after all writing is done, so the whole output has to fit in the
    // pseudo-terminal's buffer. Non-blocking reads end the loop once it is drained.
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) said.append(buffer, int(got));
    ::close(master);
    const QStringList lines = screen(said);
    const QString shown = lines.join('\n');
    // The list is searched for a whole row, so remains of a progress line before or after the
    // message fail the check.
    QVERIFY2(lines.contains(
                 "utopublish: failed /v/a.mp4: 上传服务器返回错误，HTTP 状态 503（storage unavailable）"),
             qPrintable(shown));
    QVERIFY2(lines.contains("utopublish: failed /v/b.mp4: 加密失败"), qPrintable(shown));
    const int summary = lines.indexOf("1 published, 0 already there, 2 failed");
    QVERIFY2(summary >= 0, qPrintable(shown));
    // The summary repeats the failures directly below the counts, in the order they happened.
    QCOMPARE(lines.mid(summary + 1, 2),
             (QStringList{"failed /v/a.mp4: 上传服务器返回错误，HTTP 状态 503（storage unavailable）",
                          "failed /v/b.mp4: 加密失败"}));
}

void TestPublishPlan::work_carried_over_does_not_count_for_the_speed() {
    // A file taken up at 90 % has that much done at once: none of it is this run's.
    char* memory = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&memory, &size);
    QVERIFY(out);
    {
        uto::PublishReport report(uto::PublishReport::kJson, out, stderr);
        report.begin(1, 1000000000);
        // The last argument is the amount carried over: 900000000 done less 900000000 carried
        // leaves 0 for this run. The next call leaves 100000000.
        report.progress(1, "/v/a.mp4", "uploading", 0.9, 900000000, 900000000);
        report.progress(1, "/v/a.mp4", "registering", 1.0, 1000000000, 900000000);
    }
    fclose(out);
    // `memory` and `size` are valid only once the stream is flushed or closed, and the buffer is
    // the caller's to free.
    const QByteArray said(memory, int(size));
    free(memory);
    QList<QJsonObject> events;
    for (const QByteArray& line : said.split('\n'))
        if (!line.isEmpty())
            events.append(QJsonDocument::fromJson(line).object());
    // One JSON object per line: one from `begin` and one from each `progress`.
    QCOMPARE(events.size(), 3);
    QCOMPARE(events[1]["bytes_per_second"].toDouble(), 0.0);
    QVERIFY(events[2]["bytes_per_second"].toDouble() > 0);  // what this run did counts
}

QTEST_MAIN(TestPublishPlan)
#include "tst_publishplan.moc"
