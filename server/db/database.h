#pragma once
// The store every route talks to: one interface over two engines, SQLite (a
// file, one process) and PostgreSQL (a server shared by several instances).
// The same SQL runs on both: parameters are numbered "?1", "?2" and always
// bound, never written into the text.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include "status.h"

namespace utoserver {

// One statement as an engine runs it.
class StatementEngine {
public:
    virtual ~StatementEngine() = default;
    virtual bool ok() const = 0;
    virtual void bind(int index, int64_t value) = 0;
    virtual void bind(int index, const std::string& value) = 0;
    virtual void bind_null(int index) = 0;
    virtual bool step() = 0;
    virtual bool run() = 0;
    // See Stmt::run_last.
    virtual bool run_last() { return run(); }
    // See Stmt::send_ahead.
    virtual void send_ahead() {}
    virtual int64_t int64(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual bool is_null(int column) const = 0;
};

enum class Dialect { SQLite, PostgreSQL };

// How a writer holds its scope: alone, or beside the writers that only add
// records whose checks travel in their own statements (an engine may hold
// every writer alone).
enum class Turn { Alone, Shared };

// One connection, used by one thread at a time (see Database::connection()).
class Connection {
public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;
    virtual std::unique_ptr<StatementEngine> prepare(const char* sql) = 0;
    // Fixed statements only (schema, transaction control); never outside text.
    virtual bool exec(const char* sql) = 0;
    // Rows changed by the last statement run.
    virtual int changes() = 0;
    virtual std::string error_text() = 0;
    // Begins a transaction that excludes every other writer of `scope` (an
    // account, or 0) until it ends; with `turn` Shared, only those that need
    // the scope alone.
    virtual bool begin(int64_t scope, Turn turn) = 0;
    // Begins a transaction that only reads, from one consistent state, and
    // waits for no writer.
    virtual bool begin_reading() = 0;
    virtual bool commit() = 0;
    // Commits, calling `sent` once the commit can no longer be overtaken by
    // another writer of the scope (before its answer is read, where the engine
    // can tell), so that a waiting writer can start meanwhile.
    virtual bool commit(const std::function<void()>& sent) {
        const bool ok = commit();
        sent();
        return ok;
    }
    virtual void rollback() = 0;
};

class Stmt {
public:
    Stmt(Connection& db, const char* sql) : m_engine(db.prepare(sql)) {}
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return m_engine->ok(); }
    Stmt& bind(int index, int64_t value) {
        m_engine->bind(index, value);
        return *this;
    }
    Stmt& bind(int index, const std::string& value) {
        m_engine->bind(index, value);
        return *this;
    }
    Stmt& bind_null(int index) {
        m_engine->bind_null(index);
        return *this;
    }
    // True while a row is available.
    bool step() { return m_engine->step(); }
    // Runs to the end; true when the statement completed.
    bool run() { return m_engine->run(); }
    // For a transaction's last statement, whose rows and count nobody reads:
    // the engine may send it with the commit (or the next statement) instead
    // of on its own, and its failure then fails that one. True unless it
    // failed already.
    bool run_last() { return m_engine->run_last(); }
    // For a read that needs no other's rows: the engine may send it with the
    // next statement that runs (or with this one's first step), so that reads
    // that do not depend on each other cost one trip to the database. Bind
    // first; read with step() as usual.
    void send_ahead() { m_engine->send_ahead(); }
    int64_t int64(int column) const { return m_engine->int64(column); }
    std::string text(int column) const { return m_engine->text(column); }
    bool is_null(int column) const { return m_engine->is_null(column); }

private:
    std::unique_ptr<StatementEngine> m_engine;
};

// A connection lent to the caller until the lease ends.
class Lease {
public:
    Lease(Connection& connection, std::function<void()> give_back)
        : m_connection(&connection), m_give_back(std::move(give_back)) {}
    ~Lease() {
        if (m_give_back)
            m_give_back();
    }
    Lease(Lease&& other) noexcept : m_connection(other.m_connection), m_give_back(std::move(other.m_give_back)) {
        other.m_give_back = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;

    Connection& operator*() const { return *m_connection; }
    Connection* operator->() const { return m_connection; }

private:
    Connection* m_connection;
    std::function<void()> m_give_back;
};

class Engine {
public:
    virtual ~Engine() = default;
    // Throws Unavailable when no working connection comes within the bounded wait.
    virtual Lease connection() = 0;
    // Locks held by this process against every other instance on the same
    // database, freed by the database itself when the process dies. True
    // when taken; the SQLite engine serves one process and always says yes.
    virtual bool try_lock(int64_t key) = 0;
    virtual void unlock(int64_t key) = 0;
    virtual bool shared() const = 0;
    // True when the database answers a statement now, without waiting for a
    // connection of the pool.
    virtual bool reachable() = 0;
};

struct DatabaseSettings {
    int connections = 16;       // the pool of a PostgreSQL instance
    int wait_seconds = 30;      // for the database at start-up, and for a connection from the pool
    std::string instance;       // names the instance in the database's own logs
};

class Database {
public:
    // `target` is a file path (SQLite) or a postgresql:// URL; brings the
    // schema to the current version. False with a message on error.
    bool open(const std::string& target, const DatabaseSettings& settings, std::string& error);
    bool open(const std::string& target, std::string& error) { return open(target, DatabaseSettings{}, error); }
    Lease connection() { return m_engine->connection(); }
    bool try_lock(int64_t key) { return m_engine->try_lock(key); }
    void unlock(int64_t key) { m_engine->unlock(key); }
    // True when other instances may use the same database.
    bool shared() const { return m_engine->shared(); }
    bool reachable() { return m_engine->reachable(); }

private:
    std::unique_ptr<Engine> m_engine;
};

bool is_postgresql_url(const std::string& target);
std::unique_ptr<Engine> open_sqlite(const std::string& path, std::string& error);
std::unique_ptr<Engine> open_postgresql(const std::string& url, const DatabaseSettings& settings,
                                        std::string& error);

// Rolls back unless committed.
class Transaction {
public:
    struct Reading {};
    explicit Transaction(Connection& db, int64_t scope = 0, Turn turn = Turn::Alone);
    Transaction(Connection& db, Reading);
    ~Transaction();
    // False when the transaction could not begin (the database stayed busy).
    bool active() const { return m_open; }
    bool commit();
    // The same, calling `sent` as soon as the commit is on its way (see Connection).
    bool commit(const std::function<void()>& sent);

private:
    Connection& m_db;
    bool m_open = false;
};

// Keys of locks between instances: a fixed class in the high bits and a number.
enum class LockClass : int64_t { Migration = 1, Housekeeping = 2, Upload = 3, SignIn = 4, Viewer = 5 };
int64_t lock_key(LockClass kind, const std::string& name);

}  // namespace utoserver
