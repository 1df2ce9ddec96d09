/*
 * Creates a numbered log file that no other program has and writes its first line.
 */
#include "testlog.h"
#include <QDateTime>
#include <QFile>
#include <QtTest/qtestcase.h>
#include <atomic>

QString new_test_log(const QString& program, const QString& fallback) {
    static std::atomic<int> made{0};
    const QString folder =
        qEnvironmentVariableIsEmpty("UTO_TEST_LOGS") ? fallback : qEnvironmentVariable("UTO_TEST_LOGS");
    // A new name: a child process of the test (which counts from 1 again) may
    // start programs of its own.
    QString path;
    QFile file;
    // NewOnly refuses an existing file, and the next number is tried. Any other failure, such as a
    // missing folder, ends the loop: the path is returned without a file.
    do {
        path = QString("%1/%2-%3.log").arg(folder, program).arg(++made, 2, 10, QChar('0'));
        file.setFileName(path);
    } while (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.exists());
    if (file.isOpen()) {
        // Null outside a test function.
        const char* function = QTest::currentTestFunction();
        file.write(QString("-- %1 started for %2\n")
                       .arg(QDateTime::currentDateTime().toString("HH:mm:ss.zzz"),
                            function ? QString::fromUtf8(function) : QString("the test program"))
                       .toUtf8());
    }
    return path;
}
