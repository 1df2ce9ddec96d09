/*
 * Runs a program to its end, or to the time limit, and reads its collected output once.
 */
#include "scriptrun.h"
#include <QProcess>

bool run_script(const QString& program, const QStringList& arguments, QString* output, int timeout_ms) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    const bool ended = process.waitForFinished(timeout_ms);
    // Killed before the output is read, so what it wrote until then still reaches the caller.
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
