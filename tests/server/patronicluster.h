#pragma once
// PostgreSQL without a single point as the tests' database: one etcd member and
// two Patroni nodes, a primary and a synchronous standby (scripts/patroni-cluster),
// in a temporary folder on free loopback ports; stopped by stop(), by the
// destructor, or, should this process end first, by itself. PGPASSFILE names
// its password for this process and the programs it starts.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PatroniCluster {
public:
    ~PatroniCluster();
    bool start(QString& error);
    void stop();
    // Both nodes; libpq connects to whichever takes writes.
    QString url() const { return m_url; }
    // The node that takes writes ("node1", "node2"), empty when none does.
    QString primary();
    // SIGKILL to the primary's postmaster, as a crash of its machine's database
    // would be; the node killed goes to *node.
    bool kill_primary_postmaster(QString* node = nullptr);
    // Both nodes' Patroni stopped cleanly at once (their PostgreSQL with them):
    // the database is away; then started again.
    bool stop_nodes();
    bool start_nodes();
    // True once a primary has a streaming synchronous standby again.
    bool wait_sync(int seconds);

private:
    bool script(const QStringList& arguments, QString* output = nullptr, int timeout_ms = 180000);
    QString folder() const { return m_dir.path() + "/ha"; }

    QTemporaryDir m_dir;
    QString m_url;
    bool m_started = false;
};
