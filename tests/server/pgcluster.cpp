#include "pgcluster.h"
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTcpServer>
#include <QUuid>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <memory>

namespace {

const char* const kBin = "/usr/lib/postgresql/15/bin/";

// The command as the cluster's owner: "postgres" when this process is root.
QStringList as_owner(const QStringList& command) {
    if (::geteuid() != 0)
        return command;
    // The "--" keeps runuser from taking the command's own options, such as -D, for its own.
    return QStringList{"runuser", "-u", "postgres", "--"} + command;
}

// What root creates here belongs to root, so the postgres user could not use it without this
// change. False means that the user does not exist or chown failed.
bool give_to_owner(const QString& path) {
    if (::geteuid() != 0)
        return true;
    const passwd* owner = ::getpwnam("postgres");
    return owner && ::chown(path.toUtf8().constData(), owner->pw_uid, owner->pw_gid) == 0;
}

// Not this program's child: whoever reaps it may be slow, and a zombie is gone too.
bool alive(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    const int end = fields.lastIndexOf(')');
    return end > 0 && fields.mid(end + 2, 1) != "Z";
}

// A free loopback port below the range the system hands out to outgoing
// connections: one of those could take the port while the cluster is down
// between a stop or a kill and its start, and the databases' addresses name it.
int free_port() {
    int first_outgoing = 32768;
    QFile range("/proc/sys/net/ipv4/ip_local_port_range");
    if (range.open(QIODevice::ReadOnly))
        first_outgoing = qBound(2048, range.readAll().simplified().split(' ').value(0).toInt(), 65536);
    for (int i = 0; i < 100; ++i) {
        const int port = QRandomGenerator::global()->bounded(first_outgoing / 2, first_outgoing);
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
            return port;
    }
    return 0;
}

}  // namespace

PgCluster& PgCluster::shared() {
    static PgCluster cluster;
    return cluster;
}

PgCluster::~PgCluster() {
    stop();
}

bool PgCluster::run(const QStringList& command, int timeout_ms) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // A program that cannot be started, runs past the timeout, crashes or exits with a nonzero
    // code counts as failed. The error holds the command and its merged output.
    if (!process.waitForFinished(timeout_ms) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = command.join(' ') + ": " + QString::fromUtf8(process.readAll());
        return false;
    }
    return true;
}

bool PgCluster::start() {
    if (m_running)
        return true;
    if (!m_initialised) {
        if (!m_dir.isValid() || !give_to_owner(m_dir.path())) {
            m_error = "no folder for the cluster";
            return false;
        }
        m_password = QUuid::createUuid().toString(QUuid::Id128);
        QFile pw(m_dir.path() + "/pw");
        if (!pw.open(QIODevice::WriteOnly) || pw.write(m_password.toUtf8() + "\n") < 0) {
            m_error = "cannot write the password file";
            return false;
        }
        pw.close();
        give_to_owner(pw.fileName());
        if (!run(as_owner({QString(kBin) + "initdb", "-D", m_dir.path() + "/data", "-U", user(), "-E", "UTF8",
                           "--no-locale", "--auth=scram-sha-256", "--pwfile=" + pw.fileName()})))
            return false;
        QFile::remove(pw.fileName());
        m_initialised = true;
    }
    // The first start chooses the port, and another when one is taken between
    // the look and the start; later starts keep it.
    const bool choosing = m_port == 0;
    for (int tries = 1;; ++tries) {
        if (choosing)
            m_port = free_port();
        if (start_on_port())
            break;
        if (!choosing || tries == 10 || !log_says("Address already in use"))
            return false;
    }
    m_killed = false;
    qputenv("PGPASSWORD", m_password.toUtf8());
    m_running = true;
    return true;
}

bool PgCluster::start_on_port() {
    // Only the loopback address, no local socket; a test cluster need not survive a crash.
    const QString server_options = QString("-c listen_addresses=127.0.0.1 -p %1 -c unix_socket_directories='' "
                                           "-c fsync=off -c synchronous_commit=off -c max_connections=300")
                                       .arg(m_port);
    const QStringList start = as_owner({QString(kBin) + "pg_ctl", "-D", m_dir.path() + "/data", "-l",
                                        m_dir.path() + "/log", "-w", "-t", "60", "-o", server_options, "start"});
    // After a kill the new postmaster refuses to start while a backend of the
    // old one has not yet seen it die and still holds the shared memory.
    QDeadlineTimer lingering(m_killed ? 30000 : 0);
    while (!run(start)) {
        if (lingering.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

bool PgCluster::log_says(const QString& text) const {
    // Every start's lines; only the first start, which holds nothing older, looks.
    QFile log(m_dir.path() + "/log");
    return log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(text);
}

bool PgCluster::stop() {
    if (!m_running)
        return true;
    m_running = false;
    // Fast mode ends open sessions instead of waiting for clients to leave.
    return run(as_owner({QString(kBin) + "pg_ctl", "-D", m_dir.path() + "/data", "-m", "fast", "-w", "stop"}));
}

bool PgCluster::restart() {
    return stop() && start();
}

bool PgCluster::kill_postmaster() {
    QFile pid_file(m_dir.path() + "/data/postmaster.pid");
    if (!m_running || !pid_file.open(QIODevice::ReadOnly)) {
        m_error = "no postmaster runs";
        return false;
    }
    const pid_t pid = static_cast<pid_t>(pid_file.readLine().trimmed().toLongLong());
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) {
        m_error = "cannot kill the postmaster";
        return false;
    }
    QDeadlineTimer deadline(30000);
    while (alive(pid) && !deadline.hasExpired()) QThread::msleep(10);
    m_running = false;
    m_killed = true;
    return !alive(pid);
}

QString PgCluster::create_database() {
    if (!start())
        return {};
    // Process 4242 gets test4242_1, then test4242_2. The name has only letters, digits and an
    // underscore, so the SQL needs no quoting.
    const QString name = QString("test%1_%2").arg(::getpid()).arg(++m_databases);
    // CREATE DATABASE needs a connection to an existing database, and initdb always makes
    // "postgres".
    const QString admin = QString("postgresql://%1@127.0.0.1:%2/postgres").arg(user()).arg(m_port);
    bool ok = false;
    query(admin, "CREATE DATABASE " + name, &ok);
    return ok ? QString("postgresql://%1@127.0.0.1:%2/%3").arg(user()).arg(m_port).arg(name) : QString();
}

QList<QStringList> PgCluster::query(const QString& url, const QString& sql, bool* ok) {
    QList<QStringList> rows;
    if (ok)
        *ok = false;
    // PQfinish is due even after a failed connection. The result is declared later, so it is
    // cleared before the connection closes.
    std::unique_ptr<PGconn, void (*)(PGconn*)> db(PQconnectdb(url.toUtf8().constData()), &PQfinish);
    if (PQstatus(db.get()) != CONNECTION_OK) {
        m_error = QString::fromUtf8(PQerrorMessage(db.get()));
        return rows;
    }
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(db.get(), sql.toUtf8().constData()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    // Commands without rows, such as CREATE DATABASE, succeed with an empty list; only `ok` tells
    // that from a failure.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        m_error = QString::fromUtf8(PQresultErrorMessage(result.get()));
        return rows;
    }
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        QStringList row;
        // SQL NULL arrives as an empty text, just like an empty string.
        for (int c = 0; c < PQnfields(result.get()); ++c) row << QString::fromUtf8(PQgetvalue(result.get(), r, c));
        rows << row;
    }
    m_error.clear();
    if (ok)
        *ok = true;
    return rows;
}
