// The SQLite engine: one connection guarded by one mutex, for one process.
#include <sqlite3.h>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include "database.h"
#include "schema.h"

namespace utoserver {

namespace {

// Statements prepared once and kept for their next use: preparing one of the
// server's longer statements costs several times what running it does (a
// licence's renewal 95 µs against 28 µs).
class StatementCache {
public:
    ~StatementCache() { clear(); }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [sql, kept] : m_idle)
            for (sqlite3_stmt* stmt : kept) sqlite3_finalize(stmt);
        m_idle.clear();
        m_kept = 0;
    }
    // A statement ready to bind, or null when the text does not prepare.
    sqlite3_stmt* take(sqlite3* db, const char* sql) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_idle.find(sql);
            if (found != m_idle.end() && !found->second.empty()) {
                sqlite3_stmt* stmt = found->second.back();
                found->second.pop_back();
                --m_kept;
                return stmt;
            }
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        return stmt;
    }
    // The statement is done with: reset and kept, unless enough are kept already.
    void give_back(sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept >= kMostKept) {
            sqlite3_finalize(stmt);
            return;
        }
        m_idle[sqlite3_sql(stmt)].push_back(stmt);
        ++m_kept;
    }

private:
    // Statements of texts made at run time could otherwise pile up.
    static constexpr size_t kMostKept = 256;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> m_idle;
    size_t m_kept = 0;
};

class SqliteStatement : public StatementEngine {
public:
    // `failed` is the connection's mark that a statement of its transaction failed.
    SqliteStatement(StatementCache& cache, sqlite3* db, const char* sql, bool& failed)
        : m_cache(cache), m_stmt(cache.take(db, sql)), m_failed(failed) {
        m_failed = m_failed || !m_stmt;
    }
    ~SqliteStatement() override {
        if (m_stmt)
            m_cache.give_back(m_stmt);
    }

    bool ok() const override { return m_stmt != nullptr; }
    void bind(int index, int64_t value) override {
        if (m_stmt)
            sqlite3_bind_int64(m_stmt, index, value);
    }
    void bind(int index, const std::string& value) override {
        if (m_stmt)
            sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void bind_null(int index) override {
        if (m_stmt)
            sqlite3_bind_null(m_stmt, index);
    }
    bool step() override {
        if (!m_stmt)
            return false;
        const int rc = sqlite3_step(m_stmt);
        m_failed = m_failed || (rc != SQLITE_ROW && rc != SQLITE_DONE);
        return rc == SQLITE_ROW;
    }
    bool run() override {
        if (!m_stmt)
            return false;
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
        }
        m_failed = m_failed || rc != SQLITE_DONE;
        return rc == SQLITE_DONE;
    }
    int64_t int64(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const override {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        if (!data)
            return {};
        return std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
    }
    bool is_null(int column) const override { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

private:
    StatementCache& m_cache;
    sqlite3_stmt* m_stmt = nullptr;
    bool& m_failed;
};

class SqliteConnection : public Connection {
public:
    ~SqliteConnection() override {
        // The database closes only once no statement of it is left.
        m_cache.clear();
        sqlite3_close(m_db);
    }

    bool open(const std::string& path, std::string& error) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            error = "cannot open database " + path + ": " + error_text();
            return false;
        }
        // Commands of the same program may write while the server runs.
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA journal_mode=WAL");
        // Each commit reaches the disk before it is answered; with the write-ahead
        // log's default a power cut could lose the last commits.
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA foreign_keys=ON");
        return schema::migrate(*this, error);
    }

    Dialect dialect() const override { return Dialect::SQLite; }
    std::unique_ptr<StatementEngine> prepare(const char* sql) override {
        return std::make_unique<SqliteStatement>(m_cache, m_db, sql, m_failed);
    }
    bool exec(const char* sql) override {
        const bool ok = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        m_failed = m_failed || !ok;
        return ok;
    }
    int changes() override { return sqlite3_changes(m_db); }
    std::string error_text() override {
        if (!m_error.empty())
            return m_error;
        return m_db ? sqlite3_errmsg(m_db) : "out of memory";
    }
    // One writer at a time for the whole file, whatever the scope.
    bool begin(int64_t, Turn) override { return begin_transaction(); }
    // The connection is this process's only one: reading and writing take turns anyway.
    bool begin_reading() override { return begin_transaction(); }
    // SQLite undoes only the statement that failed and would commit the rest;
    // as on PostgreSQL, a transaction with a failed statement keeps nothing.
    bool commit() override {
        if (m_failed) {
            rollback();
            m_error = "the transaction was rolled back after an earlier error";
            return false;
        }
        return exec("COMMIT");
    }
    void rollback() override { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); }

private:
    bool begin_transaction() {
        m_failed = false;
        m_error.clear();
        return exec("BEGIN IMMEDIATE");
    }

    sqlite3* m_db = nullptr;
    StatementCache m_cache;
    bool m_failed = false;  // a statement failed since the transaction began
    std::string m_error;    // why the last commit did not happen
};

class SqliteEngine : public Engine {
public:
    bool open(const std::string& path, std::string& error) { return m_connection.open(path, error); }
    Lease connection() override {
        m_mutex.lock();
        return Lease(m_connection, [this] { m_mutex.unlock(); });
    }
    bool try_lock(int64_t) override { return true; }
    void unlock(int64_t) override {}
    bool shared() const override { return false; }
    bool reachable() override {
        const Lease lease = connection();
        return Stmt(*lease, "SELECT 1").step();
    }

private:
    std::mutex m_mutex;
    SqliteConnection m_connection;
};

}  // namespace

std::unique_ptr<Engine> open_sqlite(const std::string& path, std::string& error) {
    auto engine = std::make_unique<SqliteEngine>();
    if (!engine->open(path, error))
        return nullptr;
    return engine;
}

}  // namespace utoserver
