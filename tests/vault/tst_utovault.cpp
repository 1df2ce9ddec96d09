// The command-line tool, run as its own process.
#include "vaultfixture.h"
#include "share/flushbehind.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixture;

class UtoVaultTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Runs the tool; returns its exit code and keeps its standard streams.
    int run(const QStringList& args, const QByteArray& input = QByteArray());
    // Replaced by each run that finishes. After a timeout they still hold the output of the run
    // before.
    QString m_out, m_err;
    // Stays in force for every later run until cleared, so the tests that fill it clear it
    // straight after their run, before any check can return early.
    QProcessEnvironment m_extra;  // added to the tool's environment

private slots:
    void initTestCase();
    void roundTrip();
    void refuses_data();
    void refuses();
    void keyEnds_data();
    void keyEnds();
    void flushesBeforeMoving_data();
    void flushesBeforeMoving();
    void failedFlushOnTheWayFails();
    void commandLine_data();
    void commandLine();
};

int UtoVaultTest::run(const QStringList& args, const QByteArray& input) {
    QProcess tool;
    // UTO_BIN_DIR must name the folder of the built tool. If it is not set, the path becomes
    // /utovault and the run gives -1.
    tool.setProgram(qEnvironmentVariable("UTO_BIN_DIR") + "/utovault");
    tool.setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A key in the environment of whoever runs the tests would make the "no content key" rows
    // succeed. m_extra goes in afterwards, so a test could still set one on purpose.
    env.remove("UTOVAULT_KEY");
    env.insert(m_extra);
    tool.setProcessEnvironment(env);
    tool.start();
    tool.write(input);
    // Closes the tool's standard input once the bytes are written. With "--key-file -" the tool
    // reads its key there and would otherwise wait for more until the timeout.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000))
        return -1;
    m_out = QString::fromUtf8(tool.readAllStandardOutput());
    m_err = QString::fromUtf8(tool.readAllStandardError());
    // A crash gives -1, like a timeout. No test expects that value, so neither can pass for an
    // ordinary refusal.
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

void UtoVaultTest::initTestCase() {
    // The line end is deliberate for what follows: roundTrip() and keyEnds() pass the key without
    // it and expect a match.
    write_file(path("key"), "content key\n");
    write_file(path("other"), "not the key");
    write_file(path("src"), content(2 * kSegment + 5));
    write_file(path("cfg.json"), config(path("src"), path("src.uto6")).toUtf8());
    // The other tests depend on src.uto6 and only read it. They must also leave nothing else
    // behind in this folder, because refuses() compares its whole listing.
    QCOMPARE(run({"encrypt", "--config", path("cfg.json"), "--key-file", path("key")}), 0);
}

void UtoVaultTest::roundTrip() {
    QCOMPARE(run({"info", path("src.uto6")}), 0);
    QVERIFY(m_out.contains(QString("original size: %1").arg(2 * kSegment + 5)));
    QVERIFY(m_out.contains("第一课.mp4"));
    // Without a key, info can still show the size and the name, but it must not claim that a key
    // matches.
    QVERIFY(!m_out.contains("key: matches"));
    QCOMPARE(run({"info", "--key-file", "-", path("src.uto6")}, "content key"), 0);
    QVERIFY(m_out.contains("key: matches"));

    QCOMPARE(run({"decrypt", "--key-file", path("key"), path("src.uto6"), path("back")}), 0);
    QCOMPARE(read_file(path("back")), content(2 * kSegment + 5));
    QFile::remove(path("back"));

    // Flags instead of a configuration file, first generation.
    QCOMPARE(run({"encrypt", "--legacy", "--in", path("src"), "--out", path("src.uto5"), "--set",
                  "video_name=x.mp4", "--key-file", path("other")}),
             0);
    // Nothing on the command line tells the tool which generation the file is. Here and in the
    // decrypt call below it has to find that out from the file.
    QCOMPARE(run({"info", path("src.uto5")}), 0);
    QVERIFY(m_out.contains("generation: 1"));
    QCOMPARE(run({"decrypt", "--key-file", path("other"), path("src.uto5"), path("back5")}), 0);
    QCOMPARE(read_file(path("back5")), content(2 * kSegment + 5));
    QFile::remove(path("back5"));
    QFile::remove(path("src.uto5"));
}

void UtoVaultTest::refuses_data() {
    QTest::addColumn<QStringList>("args");   // "@" stands for the work folder
    QTest::addColumn<QByteArray>("damage");  // how to spoil a copy "bad.uto6" of the file
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("reason");
    // Shared by the rows that damage the file: the key is right, so only the damage can be the
    // cause of the refusal.
    const QStringList decrypt{"decrypt", "--key-file", "@/key", "@/bad.uto6", "@/out"};
    // Exit code 1 stands for work that was refused or failed, and 2 for a command line or
    // configuration that cannot be used.
    QTest::newRow("wrong key") << QStringList{"decrypt", "--key-file", "@/other", "@/bad.uto6", "@/out"}
                               << QByteArray() << 1 << "wrong content key";
    QTest::newRow("no key") << QStringList{"decrypt", "@/bad.uto6", "@/out"} << QByteArray() << 1
                            << "no content key";
    QTest::newRow("tampered") << decrypt << QByteArray("flip") << 1 << "does not verify";
    QTest::newRow("truncated") << decrypt << QByteArray("cut") << 1 << "truncated";
    QTest::newRow("not a protected file")
        << QStringList{"info", "@/src"} << QByteArray() << 1 << "not a protected file";
    QTest::newRow("encrypt without key")
        << QStringList{"encrypt", "--in", "@/src", "--out", "@/out"} << QByteArray() << 1 << "no content key";
    // The damaged copy serves as the configuration here: 5000 opening and 5000 closing brackets
    // take its place. The tool must report this as a bad configuration and not end in a crash,
    // which run() would turn into -1.
    QTest::newRow("configuration nested past the parser's depth")
        << QStringList{"encrypt", "--config", "@/bad.uto6", "--key-file", "@/key"} << QByteArray("deep") << 2
        << "not a JSON object";
    QTest::newRow("unknown command") << QStringList{"scramble"} << QByteArray() << 2 << "usage";
    QTest::newRow("key as an argument") << QStringList{"decrypt", "--key", "secret", "@/bad.uto6", "@/out"}
                                        << QByteArray() << 2 << "unknown option --key";
}

void UtoVaultTest::refuses() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, damage);
    QFETCH(int, exit);
    QFETCH(QString, reason);
    // Each row starts from the good file again, so damage from one row never reaches the next.
    QByteArray file = read_file(path("src.uto6"));
    if (damage == "flip")
        flip(file, file.size() / 2, 4);
    if (damage == "cut")
        file.chop(kSegment);
    if (damage == "deep")
        file = QByteArray(5000, '[') + QByteArray(5000, ']');
    write_file(path("bad.uto6"), file);
    args.replaceInStrings("@", m_dir.path());
    QCOMPARE(run(args), exit);
    QVERIFY2(m_err.contains(reason), qPrintable(m_err));
    QVERIFY(!QFile::exists(path("out")));
    // The full listing also catches a temporary file left under a name the test could not guess,
    // which looking for "out" alone would miss.
    QCOMPARE(entries(m_dir.path()), (QStringList{"bad.uto6", "cfg.json", "key", "other", "src", "src.uto6"}));
}

void UtoVaultTest::keyEnds_data() {
    // Every CR and LF at the end is dropped, however many there are, and nothing else: spaces, and
    // line ends in front, belong to the key and make it a wrong one.
    QTest::addColumn<QByteArray>("key");  // the file was written with "content key\n"
    QTest::addColumn<int>("exit");
    QTest::newRow("no line end") << QByteArray("content key") << 0;
    QTest::newRow("Windows line end") << QByteArray("content key\r\n") << 0;
    QTest::newRow("several line ends") << QByteArray("content key\n\r\n\n") << 0;
    QTest::newRow("a space before the line end") << QByteArray("content key \n") << 1;
    QTest::newRow("a space in front") << QByteArray(" content key") << 1;
    QTest::newRow("a line end in front") << QByteArray("\ncontent key") << 1;
}

void UtoVaultTest::keyEnds() {
    QFETCH(QByteArray, key);
    QFETCH(int, exit);
    QCOMPARE(run({"info", "--key-file", "-", path("src.uto6")}, key), exit);
    // Both streams are checked in every row, so a tool that printed the match and the error
    // together, or neither, would fail.
    QCOMPARE(m_out.contains("key: matches"), exit == 0);
    QCOMPARE(m_err.contains("wrong content key"), exit != 0);
}

void UtoVaultTest::flushesBeforeMoving_data() {
    QTest::addColumn<QStringList>("args");  // "@" stands for the work folder
    QTest::addColumn<QString>("output");
    QTest::newRow("encrypt") << QStringList{"encrypt",   "--in",       "@/src", "--out",
                                            "@/flushed", "--key-file", "@/key"}
                             << "flushed";
    QTest::newRow("decrypt") << QStringList{"decrypt", "--key-file", "@/key", "@/src.uto6", "@/flushed"}
                             << "flushed";
}

void UtoVaultTest::flushesBeforeMoving() {
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    const QString log = path("sync.log");
    // Makes the dynamic linker load the logging library into the tool. The log is then read as
    // lines of the form "fsync PATH" and "rename OLD NEW", in the order the calls were made.
    m_extra.insert("LD_PRELOAD", SYNCLOG_LIBRARY);
    m_extra.insert("UTO_SYNC_LOG", log);
    const int exit = run(args.replaceInStrings("@", m_dir.path()));
    m_extra.clear();
    const QStringList lines = QString::fromUtf8(read_file(log)).split('\n', Qt::SkipEmptyParts);
    QFile::remove(log);
    // Also shows that the output was there. Log and output are removed before the remaining
    // checks, so that a row failing below leaves no old lines or files for the next one.
    QVERIFY(QFile::remove(path(output)));
    QCOMPARE(exit, 0);

    // The finished bytes reach the disk under the temporary name, then the name
    // changes, then the folder's new entry reaches the disk.
    const QString folder = QFileInfo(m_dir.path()).canonicalFilePath();
    // The path is escaped because its dots would match any character, and the pattern is anchored
    // so that only a rename that ends at the output counts.
    const QStringList renames =
        lines.filter(QRegularExpression("^rename .* " + QRegularExpression::escape(path(output)) + "$"));
    QCOMPARE(renames.size(), 1);
    const int renamed = lines.indexOf(renames[0]);
    // Takes the second field: "rename /t/a /t/flushed" gives /t/a. This needs a work folder
    // without spaces in its path.
    const QString temp = renames[0].section(' ', 1, 1);
    // A rename replaces a name in one step only within one file system, so the temporary file has
    // to lie beside the output.
    QCOMPARE(QFileInfo(temp).path(), m_dir.path());
    // The flushes are logged under the resolved path and the renames under the path as given, so
    // the name is joined to the canonical folder before the search.
    const int flushed = lines.indexOf("fsync " + folder + "/" + QFileInfo(temp).fileName());
    QVERIFY2(flushed >= 0 && flushed < renamed, qPrintable(lines.join(" | ")));
    // The search starts at the rename and compares whole lines, so a flush of a file in the folder
    // does not count as one of the folder itself. If there is none, indexOf() gives -1 and the
    // check fails.
    QVERIFY2(lines.indexOf("fsync " + folder, renamed) > renamed, qPrintable(lines.join(" | ")));
}

// The bytes of a long protected file are flushed while it is written: a flush
// that fails on the way fails the run, though the final one succeeds.
void UtoVaultTest::failedFlushOnTheWayFails() {
    QTemporaryDir dir;
    write_file(dir.filePath("key"), "content key\n");
    // Long enough for a step to be flushed also where the bytes go through the
    // page cache, and are flushed only once written out.
    write_file(dir.filePath("long"), content(4 * share::FlushBehind::kStep + 5));
    m_extra.insert("LD_PRELOAD", SYNCLOG_LIBRARY);
    m_extra.insert("UTO_SYNC_FAIL_DATA", "1");
    const int exit = run({"encrypt", "--in", dir.filePath("long"), "--out", dir.filePath("long.uto6"),
                          "--key-file", dir.filePath("key")});
    m_extra.clear();
    QCOMPARE(exit, 1);
    QVERIFY2(m_err.contains("cannot write output"), qPrintable(m_err));
    QCOMPARE(entries(dir.path()), (QStringList{"key", "long"}));
}

void UtoVaultTest::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    // Help and version go to standard output with code 0, mistakes to standard error with code 2.
    // An empty column means that the stream must stay empty.
    QTest::addColumn<QString>("out");  // begins standard output
    QTest::addColumn<QString>("err");  // begins standard error
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "usage:"
                            << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "usage:"
                        << "";
    // A request for help wins over the rest of the line: serve has no SOURCE here, yet this is no
    // mistake.
    QTest::newRow("help after a command") << QStringList{"serve", "--help"} << 0 << "usage:"
                                          << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "utovault " UTO_VERSION "\n"
                               << "";
    QTest::newRow("no command") << QStringList() << 2 << ""
                                << "utovault: no command given\nusage:";
    QTest::newRow("unknown command") << QStringList{"scramble"} << 2 << ""
                                     << "utovault: unknown command 'scramble'\nusage:";
    // Options must match in full, so one that merely begins with --help is unknown and does not
    // print the help.
    QTest::newRow("unknown option") << QStringList{"info", "--helpme"} << 2 << ""
                                    << "utovault: unknown option --helpme\nusage:";
    QTest::newRow("a value missing") << QStringList{"serve", "--key-file"} << 2 << ""
                                     << "utovault: --key-file needs a value\nusage:";
}

void UtoVaultTest::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QCOMPARE(run(args), exit);
    // Nothing but what is expected on a stream the row leaves empty.
    QVERIFY2(m_out.left(out.size()) == out && (!out.isEmpty() || m_out.isEmpty()), qPrintable(m_out));
    QVERIFY2(m_err.left(err.size()) == err && (!err.isEmpty() || m_err.isEmpty()), qPrintable(m_err));
    // The version row also ends with 0, so the expected text decides whether this is a help row.
    // The whole line for serve must be in the help, which means that a change to its options has
    // to be made here too.
    if (exit == 0 && out == "usage:")
        QVERIFY(m_out.contains("utovault serve [--key-file FILE] [--parent-pid PID] SOURCE"));
}

QTEST_GUILESS_MAIN(UtoVaultTest)
#include "tst_utovault.moc"
