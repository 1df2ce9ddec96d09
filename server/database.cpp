/*
 * Wraps one SQLite connection. Opening it sets the connection up, then creates the tables or
 * upgrades older ones; after that, statements are prepared on its raw handle, bound, and either
 * stepped row by row or run to their end. A statement that fails to prepare throws nothing: its
 * binds do nothing, and step and run return false. Schema scripts and transaction control go
 * through exec instead. Nothing here locks the database's mutex, so holding it across related
 * calls is up to the caller.
 */
#include "database.h"

namespace utoserver {

namespace {

// Run on each open. IF NOT EXISTS leaves a table that is already there as it is, so a column added
// here also needs an entry in kMigrations to reach existing databases.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  pwd_salt TEXT NOT NULL,
  pwd_hash TEXT NOT NULL,
  pwd_iterations INTEGER NOT NULL,
  quota INTEGER NOT NULL DEFAULT 0,
  upload_type INTEGER NOT NULL DEFAULT 5,
  upload_cfg TEXT NOT NULL DEFAULT '{}',
  settings TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS products(
  account_id INTEGER NOT NULL,
  product_type INTEGER NOT NULL,
  total_count INTEGER NOT NULL DEFAULT 0,
  used_count INTEGER NOT NULL DEFAULT 0,
  outtime_count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(account_id, product_type));
CREATE TABLE IF NOT EXISTS sessions(
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS configs(
  tkey TEXT PRIMARY KEY,
  value1 TEXT, value2 TEXT, value3 TEXT, value4 TEXT);
CREATE TABLE IF NOT EXISTS nodes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  uuid TEXT NOT NULL,
  parent_uuid TEXT NOT NULL,
  category INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  discrible TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  on_sale INTEGER NOT NULL DEFAULT 0,
  order_num INTEGER NOT NULL DEFAULT 0,
  file_path TEXT NOT NULL DEFAULT '',
  preimg_uuid TEXT NOT NULL DEFAULT '',
  files_num INTEGER NOT NULL DEFAULT 0,
  files_size INTEGER NOT NULL DEFAULT 0,
  remark1 TEXT NOT NULL DEFAULT '',
  remark2 TEXT NOT NULL DEFAULT '',
  UNIQUE(account_id, uuid));
CREATE INDEX IF NOT EXISTS nodes_parent ON nodes(account_id, parent_uuid);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  uuid TEXT NOT NULL,
  course_uuid TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  md5 TEXT NOT NULL DEFAULT '',
  src_md5 TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  duration INTEGER NOT NULL DEFAULT 0,
  on_sale INTEGER NOT NULL DEFAULT 0,
  discrible TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  order_num INTEGER NOT NULL DEFAULT 0,
  file_path TEXT NOT NULL DEFAULT '',
  file_type INTEGER NOT NULL DEFAULT 0,
  uto_path TEXT NOT NULL DEFAULT '',
  upload_key TEXT NOT NULL DEFAULT '',
  upload_finished INTEGER NOT NULL DEFAULT 0,
  download_url TEXT NOT NULL DEFAULT '',
  preimg_uuid TEXT NOT NULL DEFAULT '',
  UNIQUE(account_id, uuid));
CREATE INDEX IF NOT EXISTS files_course ON files(account_id, course_uuid);
CREATE TABLE IF NOT EXISTS content_keys(
  account_id INTEGER NOT NULL,
  video_uuid TEXT NOT NULL,
  crypt_key TEXT NOT NULL,
  video_version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(account_id, video_uuid));
CREATE TABLE IF NOT EXISTS uploads(
  area TEXT NOT NULL,
  key TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  length INTEGER NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0,
  touched_at INTEGER NOT NULL DEFAULT 0,
  digest TEXT,
  PRIMARY KEY(area, key));
)sql";

// Tables made by earlier versions gain their new columns here.
const char* const kMigrations[][2] = {
    {"uploads.touched_at",
     "ALTER TABLE uploads ADD COLUMN touched_at INTEGER NOT NULL DEFAULT 0;"
     "UPDATE uploads SET touched_at = CAST(strftime('%s', 'now') AS INTEGER);"},
    {"uploads.digest", "ALTER TABLE uploads ADD COLUMN digest TEXT;"},
};

// Kept apart from kSchema because it runs after the migrations: an index listed here may name a
// column that an older table gains only there.
const char* const kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS uploads_account ON uploads(account_id, key);
CREATE INDEX IF NOT EXISTS files_upload_key ON files(account_id, upload_key);
CREATE INDEX IF NOT EXISTS nodes_category ON nodes(account_id, category);
)sql";

}  // namespace

Stmt::Stmt(sqlite3* db, const char* sql) {
    m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    if (m_rc != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

Stmt::~Stmt() {
    sqlite3_finalize(m_stmt);
}

Stmt& Stmt::bind(int index, int64_t value) {
    if (m_stmt)
        sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Stmt& Stmt::bind(int index, const std::string& value) {
    // The explicit length keeps embedded NUL bytes, and SQLITE_TRANSIENT makes SQLite copy the
    // text, so a temporary string may be passed.
    if (m_stmt)
        sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::bind_null(int index) {
    if (m_stmt)
        sqlite3_bind_null(m_stmt, index);
    return *this;
}

bool Stmt::step() {
    if (!m_stmt)
        return false;
    m_rc = sqlite3_step(m_stmt);
    // False means either no more rows or an error; the two look the same to the caller.
    return m_rc == SQLITE_ROW;
}

bool Stmt::run() {
    if (!m_stmt)
        return false;
    // Rows are discarded; only SQLITE_DONE counts as success, so an error after some rows still
    // gives false.
    while ((m_rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
    }
    return m_rc == SQLITE_DONE;
}

// Columns count from 0, while bind indexes count from 1. Valid only after step() returned true.
int64_t Stmt::int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

std::string Stmt::text(int column) const {
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // SQL NULL becomes an empty string here; is_null() tells the two apart.
    if (!data)
        return {};
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

bool Stmt::is_null(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Database::~Database() {
    // SQLite refuses to close a connection that still has unfinalized statements, so each Stmt
    // must be destroyed before its Database.
    sqlite3_close(m_db);
}

bool Database::open(const std::string& path, std::string& error) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // SQLite normally hands out a handle even when opening fails; the message is read from it
        // and the destructor closes it.
        error = "cannot open database " + path + ": " + error_text();
        return false;
    }
    // Commands of the same program may write while the server runs.
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    // With the write-ahead log this keeps the database consistent on a crash and
    // saves one disk flush per request.
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
    return create_schema(error);
}

bool Database::has_column(const std::string& table, const std::string& column) {
    Stmt info(m_db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    return info.bind(1, table).bind(2, column).step();
}

bool Database::create_schema(std::string& error) {
    if (!exec(kSchema)) {
        error = "cannot create the schema: " + error_text();
        return false;
    }
    for (const auto& [name, sql] : kMigrations) {
        const std::string qualified = name;
        // "uploads.digest" splits at index 7 into table "uploads" and column "digest".
        const size_t dot = qualified.find('.');
        // The column's presence is the only record that a migration ran. A new database has these
        // columns from kSchema and skips them all.
        if (has_column(qualified.substr(0, dot), qualified.substr(dot + 1)))
            continue;
        // Keeps the ALTER and any UPDATE after it together: were the column kept without its
        // values filled in, the next open would find it and skip the entry.
        Transaction tx(*this);
        if (!tx.active() || !exec(sql) || !tx.commit()) {
            error = "cannot update the schema (" + qualified + "): " + error_text();
            return false;
        }
    }
    if (!exec(kIndexes)) {
        error = "cannot create the indexes: " + error_text();
        return false;
    }
    return true;
}

bool Database::exec(const char* sql) {
    // Unlike Stmt, which compiles just the first statement of its text, this runs all those
    // separated by semicolons and stops at the first error.
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int64_t Database::last_insert_id() {
    // Belongs to the connection, not to a statement: read it before another insert runs.
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() {
    return sqlite3_changes(m_db);
}

std::string Database::error_text() {
    return m_db ? sqlite3_errmsg(m_db) : "out of memory";
}

Transaction::Transaction(Database& db) : m_db(db) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here, up to the
    // busy timeout, and not at the first write. SQLite does not nest BEGIN, so a second
    // Transaction inside an open one is not active.
    m_open = m_db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (m_open)
        m_db.exec("ROLLBACK");
}

bool Transaction::commit() {
    if (!m_open)
        return false;
    m_open = false;
    return m_db.exec("COMMIT");
}

}  // namespace utoserver
