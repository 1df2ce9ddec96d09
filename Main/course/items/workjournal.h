#pragma once
// The journal of an account's work list: for each job, what is known to be
// done, so that work cut off by a crash or a restart goes on where it stood.
// It is an SQLite database in the per-user data folder, one per account, in
// write-ahead mode with synchronous commits: each step is on the disk before
// the job takes the next, and a crash at any moment leaves the last committed
// state. Never shared between threads: the GUI thread writes it.
#include <QList>
#include <QString>

struct sqlite3;

namespace uto {

struct JournalEntry {
    QString uuid;  // the record's uuid, the one it is registered under
    QString source_path;
    qint64 source_size = 0;
    qint64 source_mtime_ms = 0;
    QString section_uuid;
    int course_id = -1;
    QString name;
    int order_num = 0;
    int file_type = 0;
    bool need_encrypt = true;
    int duration = 0;
    QString output_path;
    // Known once the protected file is complete; -1 before.
    qint64 output_size = -1;
    QString output_md5;
    QString output_sha256;
    // Where the encryption stands in the unfinished protected file, for the next
    // run to go on from (the library's checkpoint); empty when none.
    QString checkpoint;
    QString upload_key;
    // The object-storage multipart upload under upload_key, as the upload
    // module described it (its upload id and part size, no secret), for the
    // next run to go on with; empty when none is open.
    QString multipart;
    bool uploaded = false;
    bool registered = false;

    bool operator==(const JournalEntry& other) const;
    bool operator!=(const JournalEntry& other) const { return !(*this == other); }
};

class WorkJournal {
public:
    WorkJournal() = default;
    ~WorkJournal();
    WorkJournal(const WorkJournal&) = delete;
    WorkJournal& operator=(const WorkJournal&) = delete;

    // The journal of the account in the per-user data folder.
    static QString path_for(int account_id);
    // The program's open journal of the account (the one before is closed),
    // or null when there is no data folder or it cannot be opened (logged).
    static WorkJournal* of_account(int account_id);

    // Opens (creating when missing) the journal at `path`. A file that is not
    // a journal of ours is left as it is, and false comes back with the reason.
    bool open(const QString& path);
    bool is_open() const { return m_db != nullptr; }
    QString error() const { return m_error; }
    void close();

    // Writes the entry (new or changed) in one committed transaction.
    bool save(const JournalEntry& entry);
    bool forget(const QString& uuid);
    // Every entry, in the order the jobs were added; entries whose fields do
    // not hold together (no uuid, no source, negative sizes) are left out.
    QList<JournalEntry> entries() const;
    // Entries not registered yet.
    QList<JournalEntry> unfinished() const;

private:
    bool exec(const char* sql);

    sqlite3* m_db = nullptr;
    QString m_error;
};

}  // namespace uto
