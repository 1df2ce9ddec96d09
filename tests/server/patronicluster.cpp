/*
 * Runs a Patroni cluster through one external script: each action is a subcommand that gets the
 * cluster's folder, and the script's exit status decides the result. start() comes first, because
 * it records the address and points libpq at the password file. The destructor calls stop(), which
 * does nothing unless a start was attempted.
 */
#include "patronicluster.h"
#include <QCoreApplication>
#include <QFile>
#include <signal.h>
#include "scriptrun.h"

PatroniCluster::~PatroniCluster() {
    stop();
}

bool PatroniCluster::script(const QStringList& arguments, QString* output, int timeout_ms) {
    const bool ok = run_script(UTO_PATRONI_CLUSTER, arguments, output, timeout_ms);
    if (output)
        *output = output->trimmed();
    return ok;
}

bool PatroniCluster::start(QString& error) {
    if (!m_dir.isValid()) {
        error = "no temporary folder";
        return false;
    }
    // The database's own user runs the nodes (when this process is root): it
    // passes through the folder to theirs.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                            QFile::ExeOther);
    // Set before the script runs, so that a start that fails halfway is still followed by the
    // script's stop.
    m_started = true;
    QString said;
    if (!script({"start", folder(), "--owner", QString::number(QCoreApplication::applicationPid())}, &said)) {
        error = "Patroni did not start: " + said;
        return false;
    }
    // The address is the last line said. script() has trimmed the output, or a final newline would
    // leave this section empty.
    m_url = said.section('\n', -1);
    qputenv("PGPASSFILE", (folder() + "/pgpass").toUtf8());
    // libpq prefers PGPASSWORD to a password file, so a value left in the environment would hide
    // the one just named.
    qunsetenv("PGPASSWORD");
    return m_url.startsWith("postgresql://");
}

void PatroniCluster::stop() {
    if (!m_started)
        return;
    m_started = false;
    script({"stop", folder()});
}

QString PatroniCluster::primary() {
    QString node;
    return script({"primary", folder()}, &node, 10000) ? node : QString();
}

bool PatroniCluster::kill_primary_postmaster(QString* node) {
    const QString killed = primary();
    QString pid;
    if (killed.isEmpty() || !script({"postmaster", folder(), killed}, &pid, 10000))
        return false;
    if (node)
        *node = killed;
    return ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL) == 0;
}

bool PatroniCluster::stop_nodes() {
    return script({"stop-nodes", folder()});
}

bool PatroniCluster::start_nodes() {
    return script({"start-node", folder(), "node1"}) && script({"start-node", folder(), "node2"});
}

bool PatroniCluster::wait_sync(int seconds) {
    // Ten seconds more than the script's own limit (30 gives 40000 ms), so that the script gives
    // up first.
    return script({"wait-sync", folder(), QString::number(seconds)}, nullptr, (seconds + 10) * 1000);
}
