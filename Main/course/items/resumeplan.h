#pragma once
// What taking up one unfinished job of the journal does, decided from the
// journal's entry and what is found on the disk, without a window or a
// server: the work list gathers the facts and follows the step.
#include <QString>
#include "course/items/workjournal.h"

namespace uto {

// What is found of the entry's files when the work is taken up.
struct ResumeFacts {
    bool source_there = false;
    qint64 source_size = 0;
    qint64 source_mtime_ms = 0;
    // SHA-256 of the complete protected file, read when its size is the
    // entry's; empty when it was not read.
    QString output_sha256;
    // Bytes the unfinished protected file keeps at least (VaultLib::resumable);
    // -1 when there is none to go on with.
    qint64 kept = -1;
};

struct ResumeStep {
    enum Kind {
        kDrop,      // nothing can go on: the source is gone
        kRegister,  // the server has the bytes: only the registration is left
        kUpload,    // the protected file is complete and its digest holds: it is only sent
        kGoOn,      // the encryption goes on in the unfinished file
        kAfresh     // the file is made (or read) from the start
    } kind = kAfresh;
    // The upload starts under a new key; what was sent under the old one is
    // another file's bytes and is removed.
    bool new_key = false;
    bool source_changed = false;
};

ResumeStep plan_resume(const JournalEntry& entry, const ResumeFacts& facts);

// Whether resuming the entry may keep its complete protected file, once its
// SHA-256 is read and matches: the same order of cases as plan_resume, so that
// a changed or missing source or an upload that ended never has it read.
bool output_may_be_kept(const JournalEntry& entry, const ResumeFacts& facts, qint64 output_size);

}  // namespace uto
