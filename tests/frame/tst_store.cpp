// The shared store, the settings file and the log.
#include <thread>
#include <QTemporaryDir>
#include <QSettings>
#include <QtTest>
#include <json/reader.h>
#include "frame/config.h"
#include "frame/gdata.h"
#include "frame/logger.h"
#include "frame/messagebox.h"

namespace {

// A missing file gives an empty string, as the result of open() isn't checked. Bytes that aren't
// valid UTF-8 turn into replacement characters, which logger_line_cap() looks for.
QString read_all(const std::string& path) {
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

}  // namespace

// The store and settings tests use local objects. The logger tests let the logger go out of scope
// before they read its file, so that it is closed first. The fatal-error test can't run in this
// process, because the error ends it, so it starts this executable again.
class TestStore : public QObject {
    Q_OBJECT
private slots:
    void set_json_data();
    void set_json();
    void value_fallback();
    void space();
    void logger_threshold_and_format();
    void logger_line_cap();
    void logger_set_file();
    void logger_first_entry_from_many_threads();
    void config();
    void fatal_error_from_a_worker_ends_the_process();
};

void TestStore::set_json_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("text") << R"("汉字")" << QVariant(QString("汉字"));
    QTest::newRow("whole number") << "42" << QVariant(qint64(42));
    // 9007199254740993 is 2^53 + 1, which a double can't hold. A conversion by way of double would
    // store ...992 and fail here.
    QTest::newRow("large whole number") << "9007199254740993" << QVariant(qint64(9007199254740993LL));
    // A real without a fraction is stored as an integer, while 2.5 below stays a double.
    QTest::newRow("whole real") << "3.0" << QVariant(qint64(3));
    QTest::newRow("negative") << "-5" << QVariant(qint64(-5));
    QTest::newRow("fraction") << "2.5" << QVariant(2.5);
    // 2^64 - 1 is beyond the range of qint64, so it is stored as a double, rounded.
    QTest::newRow("beyond 64-bit") << "18446744073709551615" << QVariant(18446744073709551615.0);
    QTest::newRow("bool") << "true" << QVariant(true);
    QTest::newRow("null") << "null" << QVariant();
    QTest::newRow("array keeps old") << "[1,2]" << QVariant(QString("old"));
    QTest::newRow("object keeps old") << R"({"a":1})" << QVariant(QString("old"));
}

void TestStore::set_json() {
    QFETCH(QString, json);
    QFETCH(QVariant, stored);
    Json::Value value;
    // Wrapped in an array of one element, so that value[0] is the JSON value under test whatever
    // its type.
    QVERIFY(Json::Reader().parse(("[" + json + "]").toStdString(), value));
    GData data;
    // The earlier value makes three outcomes distinct: a new value was stored, a null replaced it
    // and value() gives "fallback", or the input was ignored and "old" remains.
    data.set_value("k", QString("old"));
    data.set_json("k", value[0]);
    const QVariant got = data.value("k", QString("fallback"));
    if (stored.isNull()) {
        QCOMPARE(got, QVariant(QString("fallback")));
    } else {
        // The type is compared first because QVariant's own comparison can convert between number
        // types, so 3 as an integer could pass for 3.0.
        QCOMPARE(got.userType(), stored.userType());
        QCOMPARE(got, stored);
    }
}

void TestStore::value_fallback() {
    GData data;
    QCOMPARE(data.value("absent", 7), QVariant(7));
    // A stored null counts as absent and yields the fallback. The zero below is a real value and
    // must not.
    data.set_value("null", QVariant());
    QCOMPARE(data.value("null", 7), QVariant(7));
    data.set_value("zero", 0);
    QCOMPARE(data.value("zero", 7), QVariant(0));
    data.clear();
    QCOMPARE(data.value("zero", 7), QVariant(7));
}

void TestStore::space() {
    GData data;
    QCOMPARE(data.part_size(), 204800);
    // The amounts are multiples of 2^32, so a counter cut to 32 bits would give 0. Free space is
    // the first minus the other two: 10 - 3 - 1 = 6.
    data.set_space(10LL << 32, 3LL << 32, 1LL << 32);
    QCOMPARE(data.free_space(), 6LL << 32);
    data.set_used_space(12LL << 32);
    // 10 - 12 - 1 = -3: the result may go below zero and isn't clamped.
    QCOMPARE(data.free_space(), -(3LL << 32));
    data.clear();  // the counters are not part of the key-value data
    QCOMPARE(data.free_space(), -(3LL << 32));
}

void TestStore::logger_threshold_and_format() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("log");  // created by the logger
    std::string path;
    {
        uto::Logger logger("app", folder.toLocal8Bit().constData());
        path = logger.file_path();
        QCOMPARE(QString::fromStdString(path),
                 folder + "/app" + QDate::currentDate().toString("yyyy-MM-dd") + "_uto.log");
        QCOMPARE(logger.set_level(4), 4);
        // Each code is 100 plus the level, so the codes found in the file show which levels
        // passed. Threshold 4 lets 0 to 4 through and drops 5.
        for (int level = 0; level <= 5; ++level) logger.log(level, "level %d %s", 100 + level, level, "汉字");
    }
    const QStringList lines = read_all(path).split('\n');
    const QRegularExpression header("^-{25} \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  $");
    QVERIFY2(header.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    const QRegularExpression entry(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  \\[(\\d+)\\] level (\\d) 汉字$");
    QStringList codes;
    for (const QString& line : lines.mid(1)) {
        // Lines that don't match, such as the empty one after the last line break, are skipped. An
        // entry in the wrong format isn't hidden by this: its code would be missing from the list
        // compared below.
        const auto match = entry.match(line);
        if (match.hasMatch())
            codes << match.captured(1);
    }
    QCOMPARE(codes, (QStringList{"100", "101", "102", "103", "104"}));
}

void TestStore::logger_line_cap() {
    QTemporaryDir dir;
    std::string path;
    {
        uto::Logger logger("cap", dir.path().toLocal8Bit().constData());
        path = logger.file_path();
        const std::string long_text(3000, 'x');
        const std::string wide(1200, 'a');
        // 3000 characters exceed the cap, so this line must be cut to exactly kLineCap bytes.
        logger.log(1, "%s", 1, long_text.c_str());
        // The 25 bytes are the time stamp (19), two blanks and "[2] " (4). One 汉 brings the line
        // to 1023 bytes; a second would make it 1026. The cut has to fall between characters, not
        // inside one.
        logger.log(1, "%s%s", 2, wide.substr(0, 995).c_str(),
                   "汉汉汉汉");  // 25 + 995 + 3 bytes fit, the next character does not
    }
    const QByteArray bytes =
        QFile(QString::fromStdString(path)).exists() ? read_all(path).toUtf8() : QByteArray();
    const QList<QByteArray> lines = bytes.split('\n');
    // Index 0 is the header, so the entries start at 1. The split removes the line break, which
    // the cap therefore doesn't count.
    QCOMPARE(lines[1].size(), uto::Logger::kLineCap);
    QVERIFY(lines[2].size() <= uto::Logger::kLineCap);
    QVERIFY(QString::fromUtf8(lines[2]).endsWith("汉"));
    QVERIFY(!QString::fromUtf8(lines[2]).contains(QChar::ReplacementCharacter));
}

void TestStore::logger_set_file() {
    QTemporaryDir dir;
    const QString borrowed_path = dir.filePath("borrowed.log");
    // The test owns this stream. The logger only borrows it, and the test closes it once, after
    // the logger is gone; that close also flushes the text for reading.
    FILE* stream = fopen(borrowed_path.toLocal8Bit().constData(), "w");
    {
        uto::Logger logger("x", dir.path().toLocal8Bit().constData());
        logger.set_file(stream);  // threshold becomes 1
        logger.log(1, "kept", 1);
        logger.log(2, "dropped", 2);
        logger.set_file(nullptr);  // threshold 0; the borrowed stream is not closed here
        QCOMPARE(logger.set_level(0), 0);
    }
    fclose(stream);
    const QString text = read_all(borrowed_path.toStdString());
    QVERIFY(text.contains("[1] kept"));
    QVERIFY(!text.contains("dropped"));
}

void TestStore::logger_first_entry_from_many_threads() {
    QTemporaryDir dir;
    std::string path;
    {
        uto::Logger logger("threads", dir.path().toLocal8Bit().constData());
        path = logger.file_path();
        QList<QThread*> threads;
        for (int t = 0; t < 8; ++t) {
            // The logger is captured by reference, so the threads must finish before it leaves
            // scope. The number `t` is copied because the loop goes on changing it.
            threads << QThread::create([&logger, t] {
                for (int i = 0; i < 50; ++i) logger.log(1, "thread %d entry %d", t, t, i);
            });
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            // Waiting must come before the delete: destroying a QThread that still runs aborts the
            // program.
            thread->wait();
            delete thread;
        }
    }
    const QString text = read_all(path);
    QCOMPARE(text.count("-------------------------"), 1);  // opened once
    // 8 threads with 50 entries each: no entry may be lost, the racing first ones included.
    QCOMPARE(text.count(" entry "), 400);
}

void TestStore::config() {
    // A store that was never opened refuses changes and reports values as absent, without failing.
    uto::Config closed;
    QVERIFY(!closed.set_value("k", 1));
    QVERIFY(!closed.value("k").isValid());
    QVERIFY(!closed.contains("k"));

    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    {
        uto::Config config;
        config.open(path.toUtf8().constData());
        QVERIFY(!QFile::exists(path));  // written only after the first change
        QVERIFY(config.set_value("cfg_busi_user_name", QString("名字")));
        QVERIFY(config.set_value("U_K_Information", true));
        QVERIFY(config.contains("U_K_Information"));
        QVERIFY(config.value("absent").isNull());
        // Written by the store's own writer; a flush waits for it.
        QVERIFY(config.flush());
        // Read through a separate QSettings object, so the check doesn't rest on the store's own
        // answer.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("cfg_busi_user_name").toString(), QString("名字"));
        // No flush follows this change. The reopened store below finds it only if closing `config`
        // wrote it out.
        QVERIFY(config.set_value("cfg_busi_user_name", QString("另一个")));
        QCOMPARE(config.value("cfg_busi_user_name").toString(), QString("另一个"));  // at once, before the file
    }
    uto::Config again;
    again.open(path.toUtf8().constData());
    QCOMPARE(again.value("cfg_busi_user_name").toString(), QString("另一个"));  // the last change, written at the end
    QCOMPARE(again.value("U_K_Information").toBool(), true);
    QCOMPARE(QString::fromStdString(again.file_path()), path);
}

void TestStore::fatal_error_from_a_worker_ends_the_process() {
    QProcess child;
    child.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    auto env = child.processEnvironment();
    env.insert("UTO_RAISE_ERROR", "1");
    child.setProcessEnvironment(env);
    // The child gets no arguments; the environment variable alone makes main() take the other
    // branch.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(10000));
    // A child ended by std::terminate would report a crash exit. Exit code 0 also rules out the 1
    // returned after the event loop.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QString("错误|flow_ip 未配置！|退出\n"));
}

// The child of the test above: a reader raises the fatal error on a worker thread;
// the box must come on the GUI thread and the process end with 0 once it closes.
static int raise_error_child(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    uto::set_message_handler([](const uto::MessageRequest& box) {
        const bool gui_thread = QThread::currentThread() == qApp->thread();
        printf("%s\n", qPrintable(gui_thread ? box.title + "|" + box.text + "|" + box.buttons.join(",")
                                             : "wrong thread"));
        // Output to a pipe is buffered, so it is flushed here, before the process ends.
        fflush(stdout);
        return 0;
    });
    GData store;
    // With this upload type and no flow_ip in the store, video_domain() raises the fatal error.
    store.set_value("upload_type", 5);
    // Detached because the process ends while the thread may still be inside the call, and
    // destroying a joinable std::thread would call std::terminate. `store` stays alive meanwhile,
    // as this function is held in exec() below.
    std::thread([&store] { store.video_domain(); }).detach();
    app.exec();
    return 1;  // not reached: the error ends the process
}

int main(int argc, char* argv[]) {
    // Tested before an application object exists, since each branch creates its own. The value of
    // the variable doesn't matter, only that it is set.
    if (qEnvironmentVariableIsSet("UTO_RAISE_ERROR"))
        return raise_error_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestStore test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_store.moc"
