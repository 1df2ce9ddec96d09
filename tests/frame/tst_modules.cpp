// Loading module libraries from a folder: which files count, duplicates, bad
// libraries; and the manager's other answers.
#include <QTemporaryDir>
#include <QtTest>
#include "frame/appdata.h"
#include "frame/mgr.h"
#include "messagerecorder.h"
#include "share/iappdata.h"
#include "share/ibase.h"

namespace {

// Copies prebuilt module libraries into temporary folders under chosen file names, lets uto::Mgr
// load them and checks what it registers, reports and deletes. A module appends its tag to a log
// when destroyed; initTestCase names that log before the first test, and deleted_tags reads and
// removes it, so a call returns the tags written since the last one. The remaining tests cover the
// scale choice and the services of a manager with no modules loaded.
QString built(const QString& target) {
    return QString(TEST_MODULE_DIR "/%1.so").arg(target);
}

}  // namespace

class TestModules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loading_data();
    void loading();
    void first_of_two_names_stays();
    void unloadable_library_is_reported();
    void dpi_scale_data();
    void dpi_scale();
    void services_built_from_profile();

private:
    QStringList deleted_tags();
    // A member, so that the log's folder outlasts the modules destroyed in the various tests.
    QTemporaryDir logdir;
};

void TestModules::initTestCase() {
    qputenv("UTO_TEST_MODULE_LOG", logdir.filePath("deleted").toUtf8());
}

// The log is removed after reading, so the next call starts afresh. If nothing was logged, the
// list is empty; "net_a\n" gives one tag, as the empty piece after the line break is dropped.
QStringList TestModules::deleted_tags() {
    QFile log(logdir.filePath("deleted"));
    log.open(QIODevice::ReadOnly);
    QStringList tags = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    log.close();
    log.remove();
    return tags;
}

void TestModules::loading_data() {
    QTest::addColumn<QStringList>("files");  // "target>file name"
    QTest::addColumn<QStringList>("registered");
    QTest::newRow("two accepted names, one other library")
        << QStringList{"mod_net_a>NetWork.so", "mod_upload>UpLoad.so", "mod_net_b>Qt5Core.so"}
        << QStringList{"NetWork", "UpLoad"};
    // The file is MyNetWork.SO but the module is found as "NetWork": the key is the name the
    // object reports, not the file name.
    QTest::newRow("suffix test ignores case")
        << QStringList{"mod_net_a>MyNetWork.SO"} << QStringList{"NetWork"};
    QTest::newRow("missing entry point") << QStringList{"mod_no_entry>NetWork.so"} << QStringList{};
    QTest::newRow("null object") << QStringList{"mod_null>NetWork.so"} << QStringList{};
    QTest::newRow("name inside, not at the end") << QStringList{"mod_net_a>NetWork.so.bak"} << QStringList{};
}

void TestModules::loading() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, registered);
    QTemporaryDir dir;
    for (const QString& file : files) {
        const QStringList parts = file.split('>');
        QVERIFY(QFile::copy(built(parts[0]), dir.filePath(parts[1])));
    }
    MessageRecorder boxes;
    {
        // The inner block destroys the manager before the boxes are counted, so a box shown during
        // teardown would fail the test as well.
        uto::Mgr mgr;
        mgr.load_modules(dir.path());
        // Both names are asked for in every row, so a module registered by mistake is caught too.
        for (const char* name : {"NetWork", "UpLoad"}) {
            share::IBase* module = mgr.find_module(name);
            QCOMPARE(module != nullptr, registered.contains(name));
            if (module)
                QCOMPARE(module->name(), std::string(name));
        }
        QVERIFY(!mgr.find_module("network"));  // exact and case-sensitive
    }
    QCOMPARE(boxes.count(), 0);
    // Throws away the tags of this row so that they do not turn up in a later test.
    deleted_tags();
}

void TestModules::first_of_two_names_stays() {
    QTemporaryDir first, second;
    QVERIFY(QFile::copy(built("mod_net_a"), first.filePath("NetWork.so")));
    // Folder and file name both differ from the first, so the clash is over the name the objects
    // report.
    QVERIFY(QFile::copy(built("mod_net_b"), second.filePath("OtherNetWork.so")));
    deleted_tags();
    {
        uto::Mgr mgr;
        mgr.load_modules(first.path());
        mgr.load_modules(second.path());
        QCOMPARE(deleted_tags(), QStringList{"net_b"});  // the newcomer is not kept
        QVERIFY(mgr.find_module("NetWork"));
    }
    QCOMPARE(deleted_tags(), QStringList{"net_a"});  // the manager owned the first one
}

void TestModules::unloadable_library_is_reported() {
    QTemporaryDir dir;
    // The name ends like an accepted module's, so the manager tries to load it; the failure must
    // be shown with the full path.
    QFile junk(dir.filePath("BrokenNetWork.so"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    junk.close();
    MessageRecorder boxes;
    uto::Mgr mgr;
    mgr.load_modules(dir.path());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].title, QString("提示"));
    QCOMPARE(boxes.boxes()[0].text, junk.fileName() + " 加载失败");
    QVERIFY(!mgr.find_module("NetWork"));
}

void TestModules::dpi_scale_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("scale");
    // The ratio to 96 decides: 120 / 96 = 1.25 and 144 / 96 = 1.5 give 1, 168 / 96 = 1.75 and 192
    // / 96 = 2 give 2. The result does not keep growing, as 240 / 96 = 2.5 gives 1 again.
    QTest::newRow("100 %") << 96.0 << 1.0;
    QTest::newRow("125 %") << 120.0 << 1.0;
    QTest::newRow("150 %") << 144.0 << 1.0;
    QTest::newRow("175 %") << 168.0 << 2.0;
    QTest::newRow("200 %") << 192.0 << 2.0;
    QTest::newRow("250 %") << 240.0 << 1.0;
}

void TestModules::dpi_scale() {
    QFETCH(double, dpi);
    QFETCH(double, scale);
    QCOMPARE(uto::dpi_scale_for(dpi), scale);
}

void TestModules::services_built_from_profile() {
    uto::Mgr mgr;
    QVERIFY(!mgr.external_profile());
    QCOMPARE(mgr.app_data()->appname(), std::string("utoencrypt"));
    QVERIFY(mgr.config() && mgr.common() && mgr.logger() && mgr.user());
    // The skin is null in a manager built this way, unlike the services checked above.
    QVERIFY(!mgr.skin());
    QCOMPARE(mgr.md5_text("abc"), std::string("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(mgr.base64_text("abc"), std::string("YWJj"));
    mgr.show_message("no frame yet", 1);  // nothing to reach, nothing happens
    mgr.quit_app();
}

QTEST_GUILESS_MAIN(TestModules)
#include "tst_modules.moc"
