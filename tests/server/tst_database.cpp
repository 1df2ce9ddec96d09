// The course server's database interface on both engines, from one source:
// what a commit promises (on the disk, and never half a transaction), and how
// a PostgreSQL pool copes with connections the database closed under it.
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include "database.h"
#include "pgcluster.h"

using utoserver::Database;
using utoserver::Lease;
using utoserver::Stmt;
using utoserver::Transaction;

class TestDatabase : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    // A new, empty database of `engine`, with a table of names.
    std::unique_ptr<Database> open(const QString& engine) {
        const QString target = engine == "postgresql" ? PgCluster::shared().create_database()
                                                      : m_dir.filePath(QString("db%1.sqlite").arg(++m_files));
        auto db = std::make_unique<Database>();
        std::string error;
        if (target.isEmpty() || !db->open(target.toStdString(), error)) {
            qWarning("cannot open %s: %s %s", qPrintable(target), error.c_str(),
                     qPrintable(PgCluster::shared().error()));
            return nullptr;
        }
        const Lease lease = db->connection();
        if (!lease->exec("CREATE TABLE names(name TEXT PRIMARY KEY)"))
            return nullptr;
        return db;
    }

    static int count(Database& db) {
        const Lease lease = db.connection();
        Stmt rows(*lease, "SELECT count(*) FROM names");
        return rows.step() ? static_cast<int>(rows.int64(0)) : -1;
    }

    static void engines() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

private slots:
    void commits_reach_the_disk_data() { engines(); }

    // The test cluster's own default does not wait for the disk: the engine
    // must ask for it on every connection.
    void commits_reach_the_disk() {
        QFETCH(QString, engine);
        std::unique_ptr<Database> db = open(engine);
        QVERIFY(db);
        const Lease lease = db->connection();
        Stmt setting(*lease, engine == "postgresql" ? "SELECT current_setting('synchronous_commit')"
                                                    : "PRAGMA synchronous");
        QVERIFY(setting.step());
        QCOMPARE(QString::fromStdString(setting.text(0)), QString(engine == "postgresql" ? "on" : "2"));  // FULL
    }

    void failed_statement_fails_the_commit_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("last");  // the failing statement travels with the commit
        for (const char* engine : {"sqlite", "postgresql"}) {
            QTest::addRow("%s, statement run", engine) << engine << false;
            QTest::addRow("%s, last statement sent with the commit", engine) << engine << true;
        }
    }

    // A statement of a transaction fails and its caller goes on regardless:
    // the commit must say no, and nothing of the transaction is kept (on
    // PostgreSQL the COMMIT of a failed transaction answers as a rollback
    // that succeeded; SQLite would keep the statements that did not fail).
    void failed_statement_fails_the_commit() {
        QFETCH(QString, engine);
        QFETCH(bool, last);
        std::unique_ptr<Database> db = open(engine);
        QVERIFY(db);
        {
            const Lease lease = db->connection();
            Stmt(*lease, "INSERT INTO names(name) VALUES('taken')").run();
        }
        {
            const Lease lease = db->connection();
            Transaction tx(*lease, 1);
            QVERIFY(tx.active());
            QVERIFY(Stmt(*lease, "INSERT INTO names(name) VALUES('new')").run());
            Stmt twice(*lease, "INSERT INTO names(name) VALUES('taken')");
            if (last)
                twice.run_last();
            else
                QVERIFY(!twice.run());
            QVERIFY(!tx.commit());
        }
        QCOMPARE(count(*db), 1);
    }

    // A database restart closes every pooled connection; the next request's
    // connection is found closed before it is used, and replaced.
    void pooled_connection_closed_by_a_restart() {
        std::unique_ptr<Database> db = open("postgresql");
        QVERIFY(db);
        QCOMPARE(count(*db), 0);
        QVERIFY2(PgCluster::shared().restart(), qPrintable(PgCluster::shared().error()));
        try {
            QCOMPARE(count(*db), 0);
        } catch (const utoserver::Unavailable& e) {
            QFAIL(e.what());
        }
    }

    // A connection closed after it was lent: a transaction that has sent
    // nothing yet goes on a new connection, since the server applied nothing.
    void transaction_on_a_connection_lost_before_its_first_trip() {
        std::unique_ptr<Database> db = open("postgresql");
        QVERIFY(db);
        try {
            const Lease lease = db->connection();
            QVERIFY2(PgCluster::shared().restart(), qPrintable(PgCluster::shared().error()));
            Transaction tx(*lease, 1);
            QVERIFY(Stmt(*lease, "INSERT INTO names(name) VALUES('after')").run());
            QVERIFY(tx.commit());
        } catch (const utoserver::Unavailable& e) {
            QFAIL(e.what());
        }
        QCOMPARE(count(*db), 1);
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
