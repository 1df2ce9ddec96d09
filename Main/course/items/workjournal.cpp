/*
 * Keeps one row per job in an SQLite table and hands the rows back as JournalEntry values, so
 * unregistered jobs can be taken up again. A WorkJournal owns one connection: open() checks the
 * stored schema version, creates or upgrades the table and stamps the version, and the other calls
 * work only while that connection is held. save() inserts or overwrites by uuid, forget() deletes,
 * and entries() reads the table back, with unfinished() filtering its result. open(), save() and
 * forget() return false on failure and leave the reason in error().
 */
#include "course/items/workjournal.h"

#include <sqlite3.h>
#include <QFileInfo>
#include "frame/datadir.h"

namespace uto {

namespace {

// Stored in the database as user_version. Raising it takes one more kUpgrades step and the same
// column in kSchema, because a new journal runs only kSchema and an older one only the upgrades.
constexpr int kSchemaVersion = 3;

// The UNIQUE uuid is what the upsert in save() conflicts on, and seq gives entries() its order.
// AUTOINCREMENT keeps the number of a deleted job from being given out again. Columns added by an
// upgrade need a non-null default, since SQLite must fill the rows already there.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " uuid TEXT NOT NULL UNIQUE,"
    " source_path TEXT NOT NULL,"
    " source_size INTEGER NOT NULL,"
    " source_mtime_ms INTEGER NOT NULL,"
    " section_uuid TEXT NOT NULL,"
    " course_id INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " order_num INTEGER NOT NULL,"
    " file_type INTEGER NOT NULL,"
    " need_encrypt INTEGER NOT NULL,"
    " duration INTEGER NOT NULL,"
    " output_path TEXT NOT NULL,"
    " output_size INTEGER NOT NULL,"
    " output_md5 TEXT NOT NULL,"
    " output_sha256 TEXT NOT NULL,"
    " upload_key TEXT NOT NULL,"
    " uploaded INTEGER NOT NULL,"
    " registered INTEGER NOT NULL,"
    " checkpoint TEXT NOT NULL DEFAULT '',"
    " multipart TEXT NOT NULL DEFAULT '')";

// From each version to the next, in order.
const char* const kUpgrades[] = {
    nullptr,
    "ALTER TABLE jobs ADD COLUMN checkpoint TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE jobs ADD COLUMN multipart TEXT NOT NULL DEFAULT ''",
};

// The text is fetched before its length, so that the byte count is that of the UTF-8 form. An SQL
// NULL becomes a null QString, which compares equal to an empty one.
QString text_column(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, which are gone when this returns, before the
// statement is stepped. A null QString is bound as empty text, not as NULL, so the NOT NULL
// columns accept it.
void bind_text(sqlite3_stmt* statement, int index, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    sqlite3_bind_text(statement, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
}

// Statements are finalized on every path.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    // Finalizing a null handle does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(handle); }
};

}  // namespace

// WorkList::record() skips the write when the new state equals the last one, so a field left out
// here could change without reaching the disk.
bool JournalEntry::operator==(const JournalEntry& o) const {
    return uuid == o.uuid && source_path == o.source_path && source_size == o.source_size &&
           source_mtime_ms == o.source_mtime_ms && section_uuid == o.section_uuid &&
           course_id == o.course_id && name == o.name && order_num == o.order_num &&
           file_type == o.file_type && need_encrypt == o.need_encrypt && duration == o.duration &&
           output_path == o.output_path && output_size == o.output_size && output_md5 == o.output_md5 &&
           output_sha256 == o.output_sha256 && upload_key == o.upload_key && uploaded == o.uploaded &&
           registered == o.registered && checkpoint == o.checkpoint && multipart == o.multipart;
}

WorkJournal::~WorkJournal() {
    close();
}

QString WorkJournal::path_for(int account_id) {
    const QString folder = data_directory(QString());
    return folder.isEmpty() ? QString() : QString("%1/worklist-%2.db").arg(folder, QString::number(account_id));
}

// One journal object serves the whole process: asking for another account reopens it in place, so
// a pointer obtained earlier then refers to the new account's database.
WorkJournal* WorkJournal::of_account(int account_id) {
    static WorkJournal journal;
    static int opened_for = -1;
    if (account_id <= 0 || path_for(account_id).isEmpty())
        return nullptr;
    if (opened_for == account_id && journal.is_open())
        return &journal;
    // Set before the attempt; if opening fails, is_open() stays false and the next call for the
    // same account tries again.
    opened_for = account_id;
    if (!journal.open(path_for(account_id))) {
        qWarning("work journal %s: %s", qPrintable(path_for(account_id)), qPrintable(journal.error()));
        return nullptr;
    }
    return &journal;
}

void WorkJournal::close() {
    if (m_db)
        sqlite3_close_v2(m_db);
    // Cleared so that is_open() turns false and a second close(), such as the destructor's, does
    // nothing.
    m_db = nullptr;
}

bool WorkJournal::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // The text is copied before the buffer is freed, as SQLite allocated it and it must go back
    // through sqlite3_free.
    m_error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
    sqlite3_free(message);
    return false;
}

bool WorkJournal::open(const QString& path) {
    close();
    m_error.clear();
    if (path.isEmpty()) {
        m_error = QStringLiteral("no data folder for the journal");
        return false;
    }
    const QByteArray name = QFileInfo(path).absoluteFilePath().toUtf8();
    if (sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails; it carries the message, so it
        // is read before close() releases it.
        m_error = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory");
        close();
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);  // the window and the command line may share it
    // The version check reads the header first: a file that is no database fails here, untouched.
    int found = -1;
    {
        // Finalized before the mode changes: an open statement holds a transaction.
        Statement version;
        if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &version.handle, nullptr) == SQLITE_OK &&
            sqlite3_step(version.handle) == SQLITE_ROW)
            found = sqlite3_column_int(version.handle, 0);
    }
    if (found < 0) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        close();
        return false;
    }
    if (found > kSchemaVersion) {
        m_error = QStringLiteral("journal of a newer version (%1)").arg(found);
        close();
        return false;
    }
    // Set after the version checks, so a refused file keeps its journal mode. The synchronous
    // setting belongs to the connection and is needed at every open.
    bool ok = exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=FULL");
    // A new journal gets the whole table; an older one what it lacks, in one transaction.
    if (ok && found == 0)
        ok = exec(kSchema);
    if (ok && found > 0 && found < kSchemaVersion) {
        ok = exec("BEGIN IMMEDIATE");
        // Entry N leads from version N to N+1: a journal at 1 runs entries 1 and 2 and ends at 3.
        // Entry 0 is never reached, as found is above 0 here.
        for (int version = found; ok && version < kSchemaVersion; ++version) ok = exec(kUpgrades[version]);
        ok = ok && exec("COMMIT");
        if (!ok)
            exec("ROLLBACK");
    }
    ok = ok && exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toUtf8().constData());
    if (!ok) {
        close();
        return false;
    }
    return true;
}

bool WorkJournal::save(const JournalEntry& e) {
    if (!m_db)
        return false;
    Statement statement;
    // An update keeps the row's seq, so a job saved many times holds its place in entries();
    // replacing the row would move it to the end.
    const char* sql =
        "INSERT INTO jobs (uuid, source_path, source_size, source_mtime_ms, section_uuid, course_id, name,"
        " order_num, file_type, need_encrypt, duration, output_path, output_size, output_md5, output_sha256,"
        " upload_key, uploaded, registered, checkpoint, multipart)"
        " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20)"
        " ON CONFLICT(uuid) DO UPDATE SET source_path=?2, source_size=?3, source_mtime_ms=?4, "
        "section_uuid=?5,"
        " course_id=?6, name=?7, order_num=?8, file_type=?9, need_encrypt=?10, duration=?11, output_path=?12,"
        " output_size=?13, output_md5=?14, output_sha256=?15, upload_key=?16, uploaded=?17, registered=?18,"
        " checkpoint=?19, multipart=?20";
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement.handle, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    sqlite3_stmt* s = statement.handle;
    bind_text(s, 1, e.uuid);
    bind_text(s, 2, e.source_path);
    sqlite3_bind_int64(s, 3, e.source_size);
    sqlite3_bind_int64(s, 4, e.source_mtime_ms);
    bind_text(s, 5, e.section_uuid);
    sqlite3_bind_int(s, 6, e.course_id);
    bind_text(s, 7, e.name);
    sqlite3_bind_int(s, 8, e.order_num);
    sqlite3_bind_int(s, 9, e.file_type);
    sqlite3_bind_int(s, 10, e.need_encrypt ? 1 : 0);
    sqlite3_bind_int(s, 11, e.duration);
    bind_text(s, 12, e.output_path);
    sqlite3_bind_int64(s, 13, e.output_size);
    bind_text(s, 14, e.output_md5);
    bind_text(s, 15, e.output_sha256);
    bind_text(s, 16, e.upload_key);
    sqlite3_bind_int(s, 17, e.uploaded ? 1 : 0);
    sqlite3_bind_int(s, 18, e.registered ? 1 : 0);
    bind_text(s, 19, e.checkpoint);
    bind_text(s, 20, e.multipart);
    // No transaction is open here, so the step itself commits, and SQLITE_DONE means the entry is
    // stored.
    if (sqlite3_step(s) != SQLITE_DONE) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    return true;
}

// A uuid that is not in the table deletes nothing and still returns true.
bool WorkJournal::forget(const QString& uuid) {
    if (!m_db)
        return false;
    Statement statement;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM jobs WHERE uuid = ?1", -1, &statement.handle, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    bind_text(statement.handle, 1, uuid);
    if (sqlite3_step(statement.handle) != SQLITE_DONE) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    return true;
}

// A closed journal or a failed prepare gives an empty list and leaves error() unchanged, and a
// step that fails midway ends the list with the rows read so far.
QList<JournalEntry> WorkJournal::entries() const {
    QList<JournalEntry> found;
    if (!m_db)
        return found;
    Statement statement;
    const char* sql =
        "SELECT uuid, source_path, source_size, source_mtime_ms, section_uuid, course_id, name, order_num,"
        " file_type, need_encrypt, duration, output_path, output_size, output_md5, output_sha256, upload_key,"
        " uploaded, registered, checkpoint, multipart FROM jobs ORDER BY seq";
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement.handle, nullptr) != SQLITE_OK)
        return found;
    sqlite3_stmt* s = statement.handle;
    while (sqlite3_step(s) == SQLITE_ROW) {
        JournalEntry e;
        // Result columns count from 0, while the parameters in save() count from 1; these indexes
        // follow the order of the SELECT list.
        e.uuid = text_column(s, 0);
        e.source_path = text_column(s, 1);
        e.source_size = sqlite3_column_int64(s, 2);
        e.source_mtime_ms = sqlite3_column_int64(s, 3);
        e.section_uuid = text_column(s, 4);
        e.course_id = sqlite3_column_int(s, 5);
        e.name = text_column(s, 6);
        e.order_num = sqlite3_column_int(s, 7);
        e.file_type = sqlite3_column_int(s, 8);
        e.need_encrypt = sqlite3_column_int(s, 9) != 0;
        e.duration = sqlite3_column_int(s, 10);
        e.output_path = text_column(s, 11);
        e.output_size = sqlite3_column_int64(s, 12);
        e.output_md5 = text_column(s, 13);
        e.output_sha256 = text_column(s, 14);
        e.upload_key = text_column(s, 15);
        e.uploaded = sqlite3_column_int(s, 16) != 0;
        e.registered = sqlite3_column_int(s, 17) != 0;
        e.checkpoint = text_column(s, 18);
        e.multipart = text_column(s, 19);
        // Whatever else a damaged or foreign file holds, an entry must name its job and its file.
        const bool sound = !e.uuid.isEmpty() && !e.source_path.isEmpty() && !e.upload_key.isEmpty() &&
                           e.source_size >= 0 && e.output_size >= -1 && (!e.uploaded || e.output_size >= 0);
        // An output_size of -1 is accepted for a job not yet uploaded, but with uploaded set the
        // entry is skipped. Skipped rows stay in the table.
        if (sound)
            found.append(e);
    }
    return found;
}

// An uploaded job still counts until it is registered. Order and checks are those of entries().
QList<JournalEntry> WorkJournal::unfinished() const {
    QList<JournalEntry> left;
    for (const JournalEntry& e : entries()) {
        if (!e.registered)
            left.append(e);
    }
    return left;
}

}  // namespace uto
