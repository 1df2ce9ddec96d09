/*
 * Runs utoserver as a child process for a test and reaches it by HTTP, by SQL straight into its
 * database and by the program's own commands. start() settles the store and the number of
 * instances, and launch() starts each one and reads the address it prints. With several instances
 * or TLS an HaProxy stands in front, and m_address is then the proxy's. A non-empty m_url means a
 * PostgreSQL database; otherwise the database is a SQLite file in m_dir. Failures leave their text
 * in m_error.
 */
#include "testserver.h"
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUuid>
#include <sqlite3.h>
#include <sys/resource.h>
#include <csignal>
#include "haproxy.h"
#include "pgcluster.h"
#include "testlog.h"
#include <memory>

// QProcess calls this in the child between fork and exec. The ignored signal and the limit both
// survive exec, so they bind the server and not the test.
void TestServer::Process::setupChildProcess() {
    if (file_size_limit <= 0)
        return;
    // A write past the bound fails (EFBIG) instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TestServer::TestServer() {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    if (on_postgresql()) {
        // A constructor cannot return a failure: m_url stays empty, and start() refuses with the
        // error set here.
        m_url = PgCluster::shared().create_database();
        if (m_url.isEmpty())
            m_error = "no test database: " + PgCluster::shared().error();
    }
}

// Call before start(), which reads these fields. Only names are copied, and files in the first
// server's temporary folder go away with it, so it must outlive this one. With an empty m_url
// database_path() still names this server's own SQLite file, so the database is shared on
// PostgreSQL only.
void TestServer::share_store_of(const TestServer& first) {
    m_url = first.m_url;
    m_storage = first.storage_dir();
    m_key_file = first.key_file();
    m_bucket = first.m_bucket;
    m_bucket_endpoint = first.m_bucket_endpoint;
    m_bucket_prefix = first.m_bucket_prefix;
}

bool TestServer::on_bucket() {
    return qEnvironmentVariable("UTO_TEST_STORAGE") == "s3";
}

void TestServer::use_bucket(std::shared_ptr<CephStore> bucket, const QString& endpoint) {
    m_bucket = std::move(bucket);
    m_bucket_endpoint = endpoint.isEmpty() ? m_bucket->endpoint() : endpoint;
    // The prefix keeps servers that share one bucket apart. One already set, by an earlier call or
    // by share_store_of(), is kept, so the same objects stay in reach when the endpoint changes.
    if (m_bucket_prefix.isEmpty())
        m_bucket_prefix = "t" + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Reads what the server stored without asking it: the same relative name is an object's key under
// the prefix or a file's path under the storage folder.
QByteArray TestServer::stored(const QString& relative) {
    if (m_bucket)
        return m_bucket->object(m_bucket_prefix + "/" + relative);
    QFile file(storage_dir() + "/" + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TestServer::on_postgresql() {
    return qEnvironmentVariable("UTO_TEST_DB") == "postgresql";
}

bool TestServer::over_tls() {
    return qEnvironmentVariableIntValue("UTO_TEST_TLS") == 1;
}

namespace {

// The run's authority and the proxy's certificate, made once for the process.
QString tls_folder(QString& error) {
    static QTemporaryDir folder;
    static bool made = false;
    if (made)
        return folder.path();
    QProcess make;
    make.start("bash", {"-c", QString("source '%1' && local_ca_make '%2'").arg(UTO_LOCAL_CA, folder.path())});
    if (!make.waitForFinished(30000) || make.exitCode() != 0) {
        error = "cannot make a local authority: " + QString::fromUtf8(make.readAllStandardError());
        return {};
    }
    const QString authority = folder.path() + "/ca.pem";
    // Programs started from here on inherit the variable, which OpenSSL reads for its default
    // authorities. This process's own Qt requests get the authority through the default
    // configuration below.
    qputenv("SSL_CERT_FILE", authority.toLocal8Bit());
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(authority));
    QSslConfiguration::setDefaultConfiguration(configuration);
    // Set only after success, so a failed attempt is made again at the next call.
    made = true;
    return folder.path();
}

}  // namespace

bool TestServer::behind_proxy() {
    return on_postgresql() && qEnvironmentVariableIntValue("UTO_TEST_INSTANCES") > 1;
}

QString TestServer::database_path() const {
    return !m_url.isEmpty() ? m_url : m_dir.path() + "/server.sqlite";
}

// Both forms give seconds since 1970 as an integer by the database's clock, so a test can put
// either into the same statement.
QString TestServer::now_sql() {
    return on_postgresql() ? "CAST(EXTRACT(EPOCH FROM now()) AS BIGINT)"
                           : "CAST(strftime('%s', 'now') AS INTEGER)";
}

TestServer::~TestServer() {
    stop();
}

// A key file taken from another server comes first. A database URL is no path to put a suffix on,
// so there the key gets a name of its own in m_dir; beside SQLite it is "server.sqlite.key".
QString TestServer::key_file() const {
    if (!m_key_file.isEmpty())
        return m_key_file;
    return !m_url.isEmpty() ? m_dir.path() + "/server.key" : database_path() + ".key";
}

QString TestServer::program() {
    const QString dir = qEnvironmentVariable("UTO_BIN_DIR");
    return (dir.isEmpty() ? QString(".") : dir) + "/utoserver";
}

// The MD5 of the UTF-8 password as 32 lowercase hex digits, which sign_in_result() sends in the
// password's place.
QString TestServer::password_digest(const QString& password) {
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

int TestServer::port() const {
    return m_address.section(':', -1).toInt();
}

// Looks at the first instance only; instance_pids() covers the others.
bool TestServer::running() const {
    return m_process.state() == QProcess::Running;
}

// Starts one instance and returns once it has printed its address. After a timeout the process may
// still run, so start() calls stop() when this fails.
bool TestServer::launch(QProcess& process, const QStringList& options, QString& address) {
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList storage{"--storage", storage_dir()};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_bucket) {
        storage = QStringList{"--storage", QString("s3://%1/%2").arg(CephStore::bucket, m_bucket_prefix),
                              "--s3-endpoint", m_bucket_endpoint};
        env.insert("UTO_S3_ACCESS_KEY", m_bucket->access_id());
        env.insert("UTO_S3_SECRET", m_bucket->secret());
    }
    // Applied last, so a test's own value replaces the system's or the bucket's. An empty value is
    // skipped and leaves the earlier one in force.
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
        if (!it.value().isEmpty())
            env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    // A shared database has its server key given: one file for all instances.
    QStringList key;
    if (!m_url.isEmpty() && !options.contains("--key-file")) {
        const QString file = key_file();
        // The first instance to start makes the key, and later ones find the file. execute() waits
        // for the command to end, so the key is there before the server looks for it.
        if (!QFile::exists(file) && QProcess::execute(program(), {"make-key", "--key-file", file}) != 0) {
            m_error = "cannot make a server key";
            return false;
        }
        key << "--key-file" << file;
    }
    const QString log = new_test_log("utoserver", m_dir.path());
    // new_test_log() has already written the file's first line, which opening without Append would
    // wipe.
    process.setStandardErrorFile(log, QIODevice::Append);
    process.start(program(), QStringList{"serve", "--db", database_path(), "--listen", "127.0.0.1:0"} +
                                 storage + key + options);
    if (!process.waitForStarted(10000)) {
        m_error = "cannot start " + program() + ": " + process.errorString();
        return false;
    }
    // The server prints its address once it is bound and accepting.
    QByteArray seen;
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // Lines may already be buffered, and waitForReadyRead() waits for new data only, so the
        // buffer is asked first.
        if (process.canReadLine() || process.waitForReadyRead(200)) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                seen += line.toUtf8() + "\n";
                const int at = line.indexOf("http://");
                if (at >= 0) {
                    address = line.mid(at + 7);
                    return true;
                }
            }
        }
        // A server that has exited ends the wait at once instead of after 15 seconds. The check
        // follows the reading, so that its last lines get into the error.
        if (process.state() != QProcess::Running)
            break;
    }
    QFile written(log);
    written.open(QIODevice::ReadOnly);
    m_error = "server did not start: " + QString::fromUtf8(seen + written.readAll());
    return false;
}

bool TestServer::start() {
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return false;
    }
    // The constructor found no database, and m_error already says why.
    if (on_postgresql() && m_url.isEmpty())
        return false;
    if (on_bucket() && !m_bucket) {
        // One store serves every server of the test program.
        static std::weak_ptr<CephStore> shared;
        // The weak pointer does not keep the store alive; the servers' m_bucket does. Once the
        // last of them is gone, the next start makes a new store. A store that failed to start is
        // never remembered.
        std::shared_ptr<CephStore> bucket = shared.lock();
        if (!bucket) {
            bucket = std::make_shared<CephStore>();
            QString error;
            if (!bucket->start(error)) {
                m_error = error;
                return false;
            }
            shared = bucket;
        }
        use_bucket(bucket);
    }
    // UTO_TEST_INSTANCES=N (PostgreSQL only): N instances behind HAProxy,
    // each request landing on any of them.
    const int instances = behind_proxy() ? qEnvironmentVariableIntValue("UTO_TEST_INSTANCES") : 1;
    if (instances == 1 && !over_tls()) {
        if (launch(m_process, m_options, m_address))
            return true;
        stop();
        return false;
    }
    m_proxy = std::make_unique<HaProxy>();
    if (over_tls()) {
        const QString folder = tls_folder(m_error);
        if (folder.isEmpty())
            return false;
        m_proxy->use_tls(folder + "/server.pem");
    }
    // The order matters: the instances need the proxy's address among their options, while the
    // proxy needs ports that the instances choose only when they start. So the proxy's ports are
    // bound first, the instances launched next and the proxy started last.
    if (!m_proxy->bind_ports()) {
        m_error = m_proxy->error();
        return false;
    }
    const QString proxy_address = "127.0.0.1:" + QString::number(m_proxy->port());
    // Over TLS the uploads go to the proxy's plain port.
    const QString public_address =
        over_tls() ? "127.0.0.1:" + QString::number(m_proxy->plain_port()) : proxy_address;
    QStringList options = m_options;
    // A public address among the test's own options wins.
    if (!options.contains("--public-address"))
        options << "--public-address" << public_address;
    options << "--trusted-proxy"
            << "127.0.0.1";
    QList<int> ports;
    QString address;
    bool ok = launch(m_process, options, address);
    // After a failed launch the address is empty and this adds 0, but ok is then false and the
    // proxy is not started with the list.
    ports << address.section(':', -1).toInt();
    while (ok && ports.size() < instances) {
        m_others.push_back(std::make_unique<Process>());
        // Must be set before launch(), because the child applies it as it starts.
        m_others.back()->file_size_limit = m_process.file_size_limit;
        ok = launch(*m_others.back(), options, address);
        ports << address.section(':', -1).toInt();
    }
    if (ok && !m_proxy->start(ports)) {
        m_error = m_proxy->error();
        ok = false;
    }
    if (!ok) {
        // Ends the instances that did start before another one or the proxy failed.
        stop();
        return false;
    }
    // From here on base addresses and port() mean the proxy, not the first instance.
    m_address = proxy_address;
    return true;
}

QList<qint64> TestServer::instance_pids() const {
    QList<qint64> pids;
    if (m_process.state() != QProcess::NotRunning)
        pids << m_process.processId();
    for (const auto& other : m_others)
        if (other->state() != QProcess::NotRunning)
            pids << other->processId();
    return pids;
}

// The proxy goes first, so no new request comes through it while the instances end. They are
// stopped one after another, each with five seconds to end by itself before it is killed. With
// nothing running this does no harm, so failed starts and the destructor can both call it.
void TestServer::stop() {
    m_proxy.reset();
    std::vector<QProcess*> all{&m_process};
    for (auto& other : m_others) all.push_back(other.get());
    for (QProcess* process : all) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    // Only now, after the wait, since destroying a QProcess kills a program that still runs.
    // m_process stays for the next start().
    m_others.clear();
}

// Leaves m_error empty on success, which execute() relies on. On SQLite only the first statement
// of the text is run.
QList<QStringList> TestServer::query(const QString& sql) {
    if (!m_url.isEmpty()) {
        bool ok = false;
        const QList<QStringList> rows = PgCluster::shared().query(m_url, sql, &ok);
        m_error = ok ? QString() : PgCluster::shared().error();
        return rows;
    }
    QList<QStringList> rows;
    sqlite3* raw = nullptr;
    // Without the create flag a missing database is an error rather than a new empty file.
    const int opened =
        sqlite3_open_v2(database_path().toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually hands out a handle even when opening fails, and it has to be closed, so it
    // gets its owner before the check.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    if (opened != SQLITE_OK) {
        m_error = "cannot open the database";
        return rows;
    }
    // The running server may hold a lock; wait up to ten seconds for it instead of failing at
    // once.
    sqlite3_busy_timeout(db.get(), 10000);
    sqlite3_stmt* raw_statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &raw_statement, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db.get()));
        return rows;
    }
    // Declared after db and so finalized before it closes: sqlite3_close refuses while a statement
    // is open.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement, &sqlite3_finalize);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        QStringList row;
        // A NULL column comes back as a null pointer, which becomes an empty text.
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i)
            row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i)));
        rows << row;
    }
    // A step that fails midway leaves the rows read so far in the result, with the error beside
    // them.
    m_error = rc == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(db.get()));
    return rows;
}

// Unlike query(), this runs every statement of the file and creates the database if there is none.
// It takes database_path() as a file name, so it is for SQLite only.
bool TestServer::load_script(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = "cannot read " + path;
        return false;
    }
    const QByteArray script = file.readAll();
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int opened = sqlite3_open_v2(database_path().toUtf8().constData(), &raw, flags, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    if (opened != SQLITE_OK ||
        sqlite3_exec(db.get(), script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db.get()));
        return false;
    }
    return true;
}

bool TestServer::execute(const QString& sql) {
    query(sql);
    return m_error.isEmpty();
}

bool TestServer::run_command(const QStringList& arguments, const QString& password) {
    QProcess command;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A null password leaves the environment as it is, as set_config() needs; an empty one is
    // still passed on.
    if (!password.isNull())
        env.insert("UTO_ACCOUNT_PASSWORD", password);
    command.setProcessEnvironment(env);
    command.start(program(), arguments);
    if (!command.waitForFinished(30000) || command.exitStatus() != QProcess::NormalExit ||
        command.exitCode() != 0) {
        m_error = QString::fromUtf8(command.readAllStandardError());
        return false;
    }
    return true;
}

bool TestServer::add_account(const QString& name, const QString& password, const QStringList& options) {
    return run_command(QStringList{"add-account", "--db", database_path(), "--name", name} + options,
                       password);
}

bool TestServer::set_password(const QString& name, const QString& password) {
    return run_command({"set-password", "--db", database_path(), "--name", name}, password);
}

bool TestServer::set_config(const QString& key, const QStringList& values) {
    QStringList arguments{"set-config", "--db", database_path(), "--key", key};
    // Two values become "--value1 a --value2 b"; any after the fourth are ignored.
    for (int i = 0; i < values.size() && i < 4; ++i)
        arguments << QString("--value%1").arg(i + 1) << values[i];
    return run_command(arguments, QString());
}

// Waits in an event loop of its own, so the calling test reads as if the request were synchronous.
// Replies with an error status return their body too. When no HTTP answer comes within 15 seconds,
// *status is 0.
QByteArray TestServer::post(const QString& path, const QByteArray& body, const QString& token, int* status) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base_url() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

int TestServer::status_of(const QString& path, const QString& token) {
    int status = 0;
    post(path, "{}", token, &status);
    return status;
}

// Missing steps on the way to data.result each give an empty object, so a refused sign-in gives an
// empty result, not an error.
QJsonObject TestServer::sign_in_result(const QString& name, const QString& password) {
    const QJsonObject body{{"account", name}, {"password", password_digest(password)}};
    return QJsonDocument::fromJson(post("/api/login", QJsonDocument(body).toJson(), QString(), nullptr))
        .object()
        .value("data")
        .toObject()
        .value("result")
        .toObject();
}

// After a refused sign-in the token is empty and *account_id is 0.
QString TestServer::sign_in(const QString& name, const QString& password, int* account_id) {
    const QJsonObject result = sign_in_result(name, password);
    if (account_id)
        *account_id = result.value("userInfo").toObject().value("id").toInt();
    return result.value("token").toString();
}
