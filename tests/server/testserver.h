#pragma once
// Starts the course server (utoserver from UTO_BIN_DIR) for a test: a free
// loopback port, a temporary database and storage folder, accounts made
// through its own command. Stopped by stop() or the destructor. With
// UTO_TEST_DB=postgresql the database is a new one in the test program's own
// PostgreSQL cluster instead of an SQLite file; with UTO_TEST_INSTANCES=N as
// well, N instances on it behind HAProxy, whose address the test then gets.
// With UTO_TEST_STORAGE=s3 the files go to a bucket of Ceph's RADOS Gateway
// (one store per test program) under a prefix of the server's own, instead of
// a folder.
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>
#include "haproxy.h"
#include "cephstore.h"

class TestServer {
public:
    // A process whose files cannot grow past a size, like files on a full disk.
    class Process : public QProcess {
    public:
        qint64 file_size_limit = 0;  // bytes; 0: none

    protected:
        void setupChildProcess() override;
    };

    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Further serve options for the next start (e.g. {"--signin-attempts", "2"}).
    void set_options(const QStringList& options) { m_options = options; }
    // From the next start, the files the server writes cannot grow past `bytes`
    // (0: no bound): writes beyond fail as on a full disk.
    void set_file_size_limit(qint64 bytes) { m_process.file_size_limit = bytes; }
    // From the next start, the server's environment has `name` set to `value`
    // (an empty value: as the test's own environment has it).
    void set_environment(const QString& name, const QString& value) { m_environment[name] = value; }
    // Starts the server and waits until it listens; false with error() on failure.
    // After stop() it starts again on the same database and storage, on a new port.
    bool start();
    void stop();
    bool running() const;
    // Creates an account; `options` are further add-account options
    // (e.g. {"--product", "3000=5", "--quota", "1000000"}). Works before and after start().
    bool add_account(const QString& name, const QString& password, const QStringList& options = {});
    bool set_password(const QString& name, const QString& password);
    // Sets a published configuration entry; up to four values.
    bool set_config(const QString& key, const QStringList& values);
    // Signs in over HTTP and returns the session token (empty on failure);
    // the account id goes to *account_id when given.
    QString sign_in(const QString& name, const QString& password, int* account_id = nullptr);
    // The whole "result" object of a sign-in reply; empty on failure.
    QJsonObject sign_in_result(const QString& name, const QString& password);
    // The HTTP status of an operation sent with an empty body and the token.
    int status_of(const QString& path, const QString& token);

    QString address() const { return m_address; }  // "127.0.0.1:port"
    QString base_url() const { return (over_tls() ? "https://" : "http://") + m_address; }
    int port() const;
    // What the server's --db gets: the SQLite file or the PostgreSQL URL.
    QString database_path() const;
    // The server key's file unless the options name another: beside an SQLite
    // database (made by the server), one made for a shared database.
    QString key_file() const;
    static bool on_postgresql();
    // Several instances behind a proxy (UTO_TEST_INSTANCES) rather than one server.
    static bool behind_proxy();
    // Behind HAProxy on https (UTO_TEST_TLS=1), with a certificate of a local
    // authority made for the run, which this process then trusts
    // (SSL_CERT_FILE, and Qt's default configuration); the bandwidth server's
    // plain http (the program uploads over http) on a port beside it.
    static bool over_tls();
    // The current time in seconds as an SQL expression of the engine in use.
    static QString now_sql();
    QString storage_dir() const { return m_storage.isEmpty() ? m_dir.path() + "/storage" : m_storage; }
    // Files in a bucket (UTO_TEST_STORAGE=s3) rather than a folder.
    static bool on_bucket();
    // From the next start, the files go to `bucket` (reached at `endpoint`, by
    // default the bucket's own address, e.g. a relay in front of it).
    void use_bucket(std::shared_ptr<CephStore> bucket, const QString& endpoint = {});
    std::shared_ptr<CephStore> bucket() const { return m_bucket; }
    QString bucket_prefix() const { return m_bucket_prefix; }
    // The stored bytes at `relative` ("upload/<key>", "partial/upload/<key>"),
    // in the folder or the bucket; null when there are none.
    QByteArray stored(const QString& relative);
    // From the next start, the server's database is the PostgreSQL one at `url`
    // (one of several nodes, say) instead of one of the test program's cluster.
    void use_database(const QString& url) { m_url = url; }
    // Makes this server a further instance on the PostgreSQL database, the
    // server key and the storage folder of `first`.
    void share_store_of(const TestServer& first);
    QString error() const { return m_error; }
    qint64 pid() const { return m_process.processId(); }
    // Every running instance's process id (one unless behind the proxy).
    QList<qint64> instance_pids() const;
    // Runs SQL on the server's database (the server may be running); rows as texts.
    bool execute(const QString& sql);
    // Writes a database from an SQL script before the first start.
    bool load_script(const QString& path);
    QList<QStringList> query(const QString& sql);

    static QString program();
    // What the program sends as the password: the lower-case hex MD5 digest.
    static QString password_digest(const QString& password);

    // One operation over HTTP: the reply's body, its status into `status`.
    QByteArray post(const QString& path, const QByteArray& body, const QString& token, int* status);

private:
    bool run_command(const QStringList& arguments, const QString& password);
    bool launch(QProcess& process, const QStringList& options, QString& address);

    QTemporaryDir m_dir;
    QString m_url;      // PostgreSQL only
    QString m_storage;  // another instance's
    QString m_key_file;  // another instance's
    std::shared_ptr<CephStore> m_bucket;
    QString m_bucket_endpoint;
    QString m_bucket_prefix;
    std::vector<std::unique_ptr<Process>> m_others;  // further instances behind the proxy
    std::unique_ptr<HaProxy> m_proxy;
    Process m_process;
    QStringList m_options;
    QMap<QString, QString> m_environment;
    QString m_address;
    QString m_error;
};
