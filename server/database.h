#pragma once
// A thin layer over SQLite: prepared statements only, one connection guarded
// by one mutex, and the schema created on first open.
#include <sqlite3.h>
#include <cstdint>
#include <mutex>
#include <string>

namespace utoserver {

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    Stmt& bind(int index, int64_t value);
    Stmt& bind(int index, const std::string& value);
    Stmt& bind_null(int index);
    // True while a row is available.
    bool step();
    // Runs to the end; true when the statement completed.
    bool run();
    int64_t int64(int column) const;
    std::string text(int column) const;
    bool is_null(int column) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool open(const std::string& path, std::string& error);
    sqlite3* handle() { return m_db; }
    std::mutex& mutex() { return m_mutex; }
    // Fixed statements only (schema, transaction control); never outside text.
    bool exec(const char* sql);
    int64_t last_insert_id();
    int changes();
    std::string error_text();

private:
    bool create_schema(std::string& error);
    bool has_column(const std::string& table, const std::string& column);

    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
};

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    // False when the transaction could not begin (the database stayed busy).
    bool active() const { return m_open; }
    bool commit();

private:
    Database& m_db;
    bool m_open = false;
};

}  // namespace utoserver
