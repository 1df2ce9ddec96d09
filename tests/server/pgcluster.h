#pragma once
// A PostgreSQL cluster of the tests' own: initdb and pg_ctl in a temporary
// folder, on a free loopback port, password sign-in only. When the tests run
// as root the cluster runs as the "postgres" user, since PostgreSQL refuses
// root. PGPASSWORD is set for this process and the programs it starts.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PgCluster {
public:
    ~PgCluster();
    // One cluster per test program, started on first use and stopped at its end.
    static PgCluster& shared();

    bool start();
    bool stop();
    // The cluster's processes answer again after stop().
    bool restart();
    // Ends the postmaster with SIGKILL, as a crash would; start() brings the
    // cluster back through its crash recovery.
    bool kill_postmaster();
    QString error() const { return m_error; }
    int port() const { return m_port; }
    // A new empty database; its URL carries no password.
    QString create_database();
    // Rows as texts; false in `ok` with error() on failure.
    QList<QStringList> query(const QString& url, const QString& sql, bool* ok = nullptr);
    static QString user() { return "utoserver"; }

private:
    PgCluster() = default;
    bool run(const QStringList& command, int timeout_ms = 60000);
    // pg_ctl start on m_port, waiting for a killed postmaster's backends to go.
    bool start_on_port();
    // The server's log holds `text`.
    bool log_says(const QString& text) const;

    QTemporaryDir m_dir;
    QString m_password;
    QString m_error;
    int m_port = 0;
    int m_databases = 0;
    bool m_initialised = false;
    bool m_running = false;
    bool m_killed = false;  // backends of the killed postmaster may still hold its memory
};
