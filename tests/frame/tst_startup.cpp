// Errors while the process-wide objects are built: each ends in the "错误" box
// with its text and exit code 0, never in std::terminate. Each case runs this
// executable again as a child, because the error path ends the process.
#include <cstdio>
#include <new>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include "frame/appdata.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/qttranslations.h"
#include "frame/startup.h"

namespace {

const char* const kChild = "--startup-child";

QString built(const QString& target) {
    return QString(TEST_MODULE_DIR "/%1.so").arg(target);
}

// A manager whose modules come from a folder holding one test module.
void manager_with_module(const QString& target, const QString& file_name) {
    QTemporaryDir dir;
    QFile::copy(built(target), dir.filePath(file_name));
    auto* mgr = new uto::Mgr;
    mgr->load_modules(dir.path());
    app_mgr = mgr;
}

// The child: build as main() does, with one way of failing; every box is
// written to standard output and answered with its first button.
int run_child(const QString& how) {
    uto::set_message_handler([](const uto::MessageRequest& request) {
        std::printf("box|%s|%s|%s\n", qPrintable(request.title), qPrintable(request.text),
                    qPrintable(request.buttons.join(',')));
        std::fflush(stdout);
        return 0;
    });
    uto::build_or_exit([&how] {
        if (how == "profile") {
            QTemporaryDir dir;
            QFile bad(dir.filePath("profile.xml"));
            bad.open(QIODevice::WriteOnly);
            bad.write("<omra><appname>utoencrypt</appname></omra>");
            bad.close();
            auto* mgr = new uto::Mgr;
            mgr->profile()->load(bad.fileName());
            app_mgr = mgr;
        } else if (how == "module throws") {
            manager_with_module("mod_throw", "NetWork.so");
        } else if (how == "module out of memory") {
            manager_with_module("mod_bad_alloc", "UpLoad.so");
        } else if (how == "store out of memory") {
            app_mgr = new uto::Mgr;
            throw std::bad_alloc();
        } else if (how == "not an exception class") {
            throw 42;
        } else {
            manager_with_module("mod_net_a", "NetWork.so");
            global_data = new GData;
        }
    });
    std::printf("built|%d\n", app_mgr && app_mgr->find_module("NetWork") ? 1 : 0);
    return 3;
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void qt_speaks_the_programs_language();
    void errors_end_in_the_box_data();
    void errors_end_in_the_box();
};

void TestStartup::qt_speaks_the_programs_language() {
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Look in:"));
    QVERIFY(uto::install_qt_translations());
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("查找范围："));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("取消"));
}

void TestStartup::errors_end_in_the_box_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("output");  // what the child printed, box lines first
    QTest::newRow("profile with bad content")
        << "profile" << 0 << "box|错误|xml config need \"app_chinese_name\"|确定\n";
    QTest::newRow("module entry throws")
        << "module throws" << 0 << "box|错误|程序启动失败：module setup failed|确定\n";
    QTest::newRow("module entry out of memory")
        << "module out of memory" << 0 << "box|错误|内存不足，程序无法启动。|确定\n";
    QTest::newRow("out of memory after the manager")
        << "store out of memory" << 0 << "box|错误|内存不足，程序无法启动。|确定\n";
    QTest::newRow("something else thrown")
        << "not an exception class" << 0 << "box|错误|程序启动失败：未知错误。|确定\n";
    QTest::newRow("no error: the start goes on") << "fine" << 3 << "built|1\n";
}

void TestStartup::errors_end_in_the_box() {
    QFETCH(QString, how);
    QFETCH(int, exit_code);
    QFETCH(QString, output);
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {kChild, how});
    QVERIFY(child.waitForFinished(60000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);  // not ended by std::terminate
    QVERIFY2(child.exitCode() == exit_code, qPrintable(err));
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), output);
}

int main(int argc, char* argv[]) {
    if (argc == 3 && qstrcmp(argv[1], kChild) == 0) {
        QCoreApplication app(argc, argv);
        return run_child(QString::fromUtf8(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
