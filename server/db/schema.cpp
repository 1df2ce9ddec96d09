/*
 * Brings a database up to the tables, columns and indexes the program expects. Each step's SQL is
 * a constant text in SQLite's dialect, turned into PostgreSQL's by text replacement when the step
 * runs. The list of steps defines the version: a step's index is the version it starts from, and
 * the list's length is the version to reach. migrate() reads the stored version, applies the step
 * at that index and records the next version, all in one transaction, and repeats until no step is
 * left.
 */
#include "schema.h"
#include <vector>

namespace utoserver::schema {

namespace {

// Written in SQLite's words; for PostgreSQL the integer types become 64-bit
// and the row ids a sequence (postgresql_text()).
const char* const kBase = R"sql(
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

// Databases written before the schema had a version may lack columns added
// since; the tables above leave an existing table as it is.
const char* const kUnversionedColumns[][2] = {
    {"uploads.touched_at",
     "ALTER TABLE uploads ADD COLUMN touched_at INTEGER NOT NULL DEFAULT 0;"
     "UPDATE uploads SET touched_at = CAST(strftime('%s', 'now') AS INTEGER);"},
    {"uploads.digest", "ALTER TABLE uploads ADD COLUMN digest TEXT;"},
};

// These hold no column types, so base_step() sends them to both engines untranslated. IF NOT
// EXISTS is needed because this step also meets databases that had tables before they had a
// version; the later steps do without it, as each starts from a known version.
const char* const kBaseIndexes = R"sql(
CREATE INDEX IF NOT EXISTS uploads_account ON uploads(account_id, key);
CREATE INDEX IF NOT EXISTS files_upload_key ON files(account_id, upload_key);
CREATE INDEX IF NOT EXISTS nodes_category ON nodes(account_id, category);
)sql";

// Everything that decides an answer lives in the database, so that any
// instance can give it: failed sign-ins, and the generation of an upload
// (a new one each time a key starts over, so that a digest kept in one
// process's memory is never taken for the bytes of another upload).
const char* const kSharedState = R"sql(
CREATE TABLE signin_attempts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  subject TEXT NOT NULL,
  at_ms INTEGER NOT NULL);
CREATE INDEX signin_attempts_subject ON signin_attempts(kind, subject, at_ms);
CREATE INDEX signin_attempts_at ON signin_attempts(at_ms);
ALTER TABLE uploads ADD COLUMN generation TEXT NOT NULL DEFAULT '';
CREATE INDEX sessions_expiry ON sessions(expires_at);
)sql";

// Uploads kept in a bucket: the multipart upload, its parts so far, the bytes
// kept apart until they fill a part, and the digest state after the parts.
const char* const kObjectStorage = R"sql(
ALTER TABLE uploads ADD COLUMN object_upload TEXT NOT NULL DEFAULT '';
ALTER TABLE uploads ADD COLUMN object_parts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE uploads ADD COLUMN object_bytes INTEGER NOT NULL DEFAULT 0;
ALTER TABLE uploads ADD COLUMN object_tail INTEGER NOT NULL DEFAULT 0;
ALTER TABLE uploads ADD COLUMN object_digest TEXT NOT NULL DEFAULT '';
CREATE TABLE upload_parts(
  area TEXT NOT NULL,
  key TEXT NOT NULL,
  number INTEGER NOT NULL,
  etag TEXT NOT NULL,
  PRIMARY KEY(area, key, number));
)sql";

// Viewers (the students a publisher's courses are for) and what they may
// watch: their sessions, grants of a course or category until a time, access
// codes (kept as digests) in batches, the devices each viewer plays on, every
// licence given or refused (the watch records, with the seconds watched), and
// each account's rules for them.
const char* const kViewers = R"sql(
CREATE TABLE viewers(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  pwd_salt TEXT NOT NULL,
  pwd_hash TEXT NOT NULL,
  pwd_iterations INTEGER NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  seen_at INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, name));
CREATE TABLE viewer_sessions(
  token_hash TEXT PRIMARY KEY,
  viewer_id INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE INDEX viewer_sessions_viewer ON viewer_sessions(viewer_id);
CREATE INDEX viewer_sessions_expiry ON viewer_sessions(expires_at);
CREATE TABLE grants(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  viewer_id INTEGER NOT NULL,
  node_uuid TEXT NOT NULL,
  starts_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  device_limit INTEGER NOT NULL DEFAULT 0,
  code_id INTEGER NOT NULL DEFAULT 0,
  revoked_at INTEGER NOT NULL DEFAULT 0);
CREATE INDEX grants_viewer ON grants(viewer_id, node_uuid);
CREATE INDEX grants_account ON grants(account_id, node_uuid);
CREATE TABLE code_batches(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  node_uuid TEXT NOT NULL,
  count INTEGER NOT NULL,
  days INTEGER NOT NULL,
  device_limit INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL);
CREATE INDEX code_batches_account ON code_batches(account_id, id);
CREATE TABLE access_codes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  batch_id INTEGER NOT NULL,
  serial INTEGER NOT NULL,
  code_hash TEXT NOT NULL UNIQUE,
  redeemed_by INTEGER NOT NULL DEFAULT 0,
  redeemed_at INTEGER NOT NULL DEFAULT 0,
  revoked_at INTEGER NOT NULL DEFAULT 0);
CREATE INDEX access_codes_batch ON access_codes(batch_id, serial);
CREATE TABLE devices(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  viewer_id INTEGER NOT NULL,
  key_hash TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  seen_at INTEGER NOT NULL DEFAULT 0,
  removed_at INTEGER NOT NULL DEFAULT 0,
  UNIQUE(viewer_id, key_hash));
CREATE TABLE licences(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  viewer_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 0,
  video_uuid TEXT NOT NULL,
  course_uuid TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '',
  asked_at INTEGER NOT NULL,
  refused TEXT NOT NULL DEFAULT '',
  expires_at INTEGER NOT NULL DEFAULT 0,
  renewed_at INTEGER NOT NULL DEFAULT 0,
  seconds INTEGER NOT NULL DEFAULT 0,
  ended_at INTEGER NOT NULL DEFAULT 0,
  ended TEXT NOT NULL DEFAULT '');
CREATE INDEX licences_account ON licences(account_id, asked_at);
CREATE INDEX licences_viewer ON licences(viewer_id, asked_at);
CREATE INDEX licences_course ON licences(account_id, course_uuid, asked_at);
CREATE INDEX licences_live ON licences(viewer_id, ended_at, expires_at);
CREATE TABLE viewer_settings(
  account_id INTEGER PRIMARY KEY,
  device_limit INTEGER NOT NULL DEFAULT 2,
  streams INTEGER NOT NULL DEFAULT 1,
  licence_seconds INTEGER NOT NULL DEFAULT 0,
  watermark_text TEXT NOT NULL DEFAULT '',
  watermark_opacity INTEGER NOT NULL DEFAULT 0);
)sql";

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again. The searched text must not be empty: it would match at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The longer phrase has to go first. "id INTEGER PRIMARY KEY AUTOINCREMENT" becomes "id BIGSERIAL
// PRIMARY KEY", and the second pass turns what remains, such as "quota INTEGER", into "quota
// BIGINT". In the other order the ids would read "BIGINT PRIMARY KEY AUTOINCREMENT", which
// PostgreSQL does not accept. A name containing INTEGER in capitals would be changed too.
std::string postgresql_text(const char* sqlite_text) {
    std::string text = replace_all(sqlite_text, "INTEGER PRIMARY KEY AUTOINCREMENT", "BIGSERIAL PRIMARY KEY");
    return replace_all(text, "INTEGER", "BIGINT");
}

bool has_column(Connection& db, const std::string& table, const std::string& column) {
    Stmt info(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    return info.bind(1, table).bind(2, column).step();
}

bool base_step(Connection& db, Dialect dialect, std::string& error) {
    if (dialect == Dialect::PostgreSQL)
        return db.exec(postgresql_text(kBase).c_str()) && db.exec(kBaseIndexes);
    if (!db.exec(kBase))
        return false;
    // On a new database kBase has already made these columns and the loop changes nothing. Each
    // column is looked up by itself, so a table that has touched_at but lacks digest gets digest
    // alone.
    for (const auto& [name, sql] : kUnversionedColumns) {
        const std::string qualified = name;
        // For "uploads.digest" the dot is at 7, giving the table "uploads" and the column
        // "digest".
        const size_t dot = qualified.find('.');
        if (!has_column(db, qualified.substr(0, dot), qualified.substr(dot + 1)) && !db.exec(sql)) {
            error = qualified + ": ";
            return false;
        }
    }
    return db.exec(kBaseIndexes);
}

// One schema change. The name appears in error messages; apply returns false on failure and may
// first put a detail into its string, which migrate() places before the engine's own message.
struct Step {
    const char* name;
    std::function<bool(Connection&, Dialect, std::string&)> apply;
};

// The order carries the version: index 0 leads from version 0 to 1, index 3 from 3 to 4. A new
// step therefore goes at the end. Inserting, removing or reordering steps would make existing
// databases skip or repeat the wrong ones, and an edit to a step does not reach a database that
// has already recorded it.
const std::vector<Step>& steps() {
    static const std::vector<Step> all = {
        {"base tables", base_step},
        {"shared state",
         [](Connection& db, Dialect dialect, std::string&) {
             // The translated string is a temporary that lives until the end of the full
             // expression, so its c_str() stays valid while exec() runs.
             return db.exec(dialect == Dialect::PostgreSQL ? postgresql_text(kSharedState).c_str()
                                                           : kSharedState);
         }},
        {"object storage",
         [](Connection& db, Dialect dialect, std::string&) {
             return db.exec(dialect == Dialect::PostgreSQL ? postgresql_text(kObjectStorage).c_str()
                                                           : kObjectStorage);
         }},
        {"viewers",
         [](Connection& db, Dialect dialect, std::string&) {
             return db.exec(dialect == Dialect::PostgreSQL ? postgresql_text(kViewers).c_str() : kViewers);
         }},
    };
    return all;
}

// Each applied step leaves a row of its own, so the highest number is the current version. MAX
// over an empty table still returns one row, holding null; the null check turns that into 0,
// meaning no step has been recorded yet.
int current_version(Connection& db) {
    Stmt row(db, "SELECT MAX(version) FROM schema_version");
    return row.step() && !row.is_null(0) ? static_cast<int>(row.int64(0)) : 0;
}

}  // namespace

int latest() {
    return static_cast<int>(steps().size());
}

bool migrate(Connection& db, std::string& error) {
    const Dialect dialect = db.dialect();
    if (!db.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)")) {
        error = "cannot create the schema version table: " + db.error_text();
        return false;
    }
    // Each pass applies one step or ends. A new database takes four passes from version 0 to 4,
    // and a fifth finds nothing to do. A failure returns at once but leaves the steps committed
    // earlier in place, so the next call resumes at the failed one.
    for (;;) {
        Transaction tx(db);
        if (!tx.active()) {
            error = "cannot update the schema: the database stays busy: " + db.error_text();
            return false;
        }
        const int version = current_version(db);
        // Must be ruled out before the version serves as an index, since it would lie beyond the
        // end of the steps.
        if (version > latest()) {
            error = "the database has schema version " + std::to_string(version) +
                    ", newer than this program's " + std::to_string(latest()) + ": run the newer program";
            return false;
        }
        // The transaction has only read so far, so leaving without a commit loses nothing.
        if (version == latest())
            return true;
        const Step& step = steps()[static_cast<size_t>(version)];
        std::string detail;
        bool applied = step.apply(db, dialect, detail);
        if (applied) {
            // The version row shares the transaction with the step's own changes, so both stay or
            // neither does. A step kept without its row would be applied again, and shared state,
            // for one, would fail on a table that already exists.
            Stmt record(db, "INSERT INTO schema_version(version) VALUES(?1)");
            applied = record.bind(1, int64_t(version + 1)).run() && tx.commit();
        }
        // Reads, for example, "cannot update the schema to version 1 (base tables):
        // uploads.digest: " followed by the engine's message. The detail stays empty for steps
        // that set none.
        if (!applied) {
            error = "cannot update the schema to version " + std::to_string(version + 1) + " (" + step.name +
                    "): " + detail + db.error_text();
            return false;
        }
    }
}

}  // namespace utoserver::schema
