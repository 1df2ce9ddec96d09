// Where the program takes its modules and themes from: one rule over the
// program's own folder, for the installed layout and for the build folder,
// whatever the current folder holds.
#include <cstdio>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include "frame/center/themepath.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/platform/platform.h"

namespace {

const char* const kChild = "--load-child";

QString built(const QString& target) {
    return QString(TEST_MODULE_DIR "/%1.so").arg(target);
}

bool make_file(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("/* */") > 0;
}

// A folder that would fool a rule reading paths against the current folder:
// both the installed module folder and the build themes folder, seen from its bin.
void enter_decoy(const QTemporaryDir& root) {
    QDir(root.path()).mkpath("decoy/bin");
    QDir(root.path()).mkpath("decoy/lib/utoencrypt/modules");
    QDir(root.path()).mkpath("decoy/Main/themes");
    make_file(root.filePath("decoy/Main/themes/utoencrypt100.css"));
    QDir::setCurrent(root.filePath("decoy/bin"));
}

// The child: the manager as the program builds it, then let go; the modules'
// tags in UTO_TEST_MODULE_LOG say which files were loaded.
int run_child() {
    uto::set_message_handler([](const uto::MessageRequest& request) {
        std::printf("box|%s\n", qPrintable(request.text));
        return 0;
    });
    delete new uto::Mgr;
    return 0;
}

}  // namespace

class TestPartFolders : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QDir::setCurrent(QCoreApplication::applicationDirPath()); }
    void folders_data();
    void folders();
    void program_loads_its_own_modules_data();
    void program_loads_its_own_modules();
};

void TestPartFolders::folders_data() {
    QTest::addColumn<QString>("program");   // the program's folder
    QTest::addColumn<QStringList>("made");  // folders made first; "file:" makes a file
    QTest::addColumn<QString>("modules");   // expected module folder
    QTest::addColumn<QString>("themes");    // expected theme folder
    QTest::addColumn<QString>("theme200");  // expected stylesheet at 200 %
    QTest::newRow("build folder") << "build/bin"
                                  << QStringList{"build/bin", "file:build/Main/themes/utoencrypt200.css"}
                                  << "build/bin"
                                  << "build/Main/themes"
                                  << "build/Main/themes/utoencrypt200.css";
    QTest::newRow("installed") << "usr/bin"
                               << QStringList{"usr/bin", "usr/lib/utoencrypt/modules",
                                              "file:usr/share/utoencrypt/themes/utoencrypt200.css",
                                              "file:usr/Main/themes/utoencrypt200.css"}
                               << "usr/lib/utoencrypt/modules"
                               << "usr/share/utoencrypt/themes"
                               << "usr/share/utoencrypt/themes/utoencrypt200.css";
    QTest::newRow("installed without themes: the compiled-in one")
        << "opt/uto/bin" << QStringList{"opt/uto/bin", "opt/uto/lib/utoencrypt/modules"}
        << "opt/uto/lib/utoencrypt/modules"
        << "opt/uto/share/utoencrypt/themes"
        << ":/utoencrypt100.css";
    QTest::newRow("a lib folder without the module folder")
        << "x/bin" << QStringList{"x/bin", "x/lib/utoencrypt"} << "x/bin"
        << "x/Main/themes"
        << ":/utoencrypt100.css";
    QTest::newRow("module folder is a file")
        << "x/bin" << QStringList{"x/bin", "file:x/lib/utoencrypt/modules"} << "x/bin"
        << "x/Main/themes"
        << ":/utoencrypt100.css";
    QTest::newRow("spaces and Chinese in the path")
        << "课程 工具/usr/bin"
        << QStringList{"课程 工具/usr/bin", "课程 工具/usr/lib/utoencrypt/modules",
                       "file:课程 工具/usr/share/utoencrypt/themes/utoencrypt200.css"}
        << "课程 工具/usr/lib/utoencrypt/modules"
        << "课程 工具/usr/share/utoencrypt/themes"
        << "课程 工具/usr/share/utoencrypt/themes/utoencrypt200.css";
}

void TestPartFolders::folders() {
    QFETCH(QString, program);
    QFETCH(QStringList, made);
    QFETCH(QString, modules);
    QFETCH(QString, themes);
    QFETCH(QString, theme200);
    QTemporaryDir root;
    for (const QString& entry : made) {
        if (entry.startsWith("file:"))
            QVERIFY(make_file(root.filePath(entry.mid(5))));
        else
            QVERIFY(QDir(root.path()).mkpath(entry));
    }
    enter_decoy(root);

    const uto::platform::PartFolders found = uto::platform::part_folders(root.filePath(program));
    QCOMPARE(found.modules, root.filePath(modules));
    QCOMPARE(found.themes, root.filePath(themes));
    QCOMPARE(found.tools, QDir::cleanPath(root.filePath(program)));  // utovault is installed beside the program
    const QString path = uto::theme_path(root.filePath(program), 200);
    QCOMPARE(path, theme200.startsWith(':') ? theme200 : root.filePath(theme200));
}

void TestPartFolders::program_loads_its_own_modules_data() {
    QTest::addColumn<QString>("program");    // the program's folder
    QTest::addColumn<QString>("modules");    // where its modules are put
    QTest::addColumn<QString>("elsewhere");  // where another NetWork module lies
    QTest::newRow("build folder") << "build/bin"
                                  << "build/bin"
                                  << "build/lib/utoencrypt";
    QTest::newRow("installed") << "usr/bin"
                               << "usr/lib/utoencrypt/modules"
                               << "usr/bin";
}

// The real manager in a copy of this program placed in each layout: it loads
// the modules of its layout, none from the other place and none from the
// current folder.
void TestPartFolders::program_loads_its_own_modules() {
    QFETCH(QString, program);
    QFETCH(QString, modules);
    QFETCH(QString, elsewhere);
    QTemporaryDir root;
    QDir top(root.path());
    QVERIFY(top.mkpath(program) && top.mkpath(modules) && top.mkpath(elsewhere));
    const QString copy = root.filePath(program + "/tst_partfolders");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QVERIFY(QFile::copy(built("mod_net_a"), root.filePath(modules + "/libNetWork.so")));
    QVERIFY(QFile::copy(built("mod_upload"), root.filePath(modules + "/libUpLoad.so")));
    QVERIFY(QFile::copy(built("mod_net_b"), root.filePath(elsewhere + "/libNetWork.so")));
    enter_decoy(root);
    QVERIFY(QFile::copy(built("mod_net_b"), root.filePath("decoy/bin/libNetWork.so")));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UTO_TEST_MODULE_LOG", root.filePath("deleted"));
    child.setProcessEnvironment(env);
    child.start(copy, {kChild});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAllStandardError().constData());
    QCOMPARE(child.readAllStandardOutput(), QByteArray());  // no box
    QFile log(root.filePath("deleted"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts),
             (QStringList{"net_a", "upload"}));
}

int main(int argc, char* argv[]) {
    if (argc == 2 && qstrcmp(argv[1], kChild) == 0) {
        QCoreApplication app(argc, argv);
        return run_child();
    }
    QCoreApplication app(argc, argv);
    TestPartFolders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_partfolders.moc"
