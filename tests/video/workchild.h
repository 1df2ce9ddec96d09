#pragma once
// A work list in a process of its own, which a test or a benchmark kills the
// way a crash or a power cut would: the calling program starts itself again in
// its child mode, the child signs in, runs its list with the account's
// journal, and stops itself (every thread, SIGSTOP) at the step it is to be
// killed in, right after the journal wrote the step before.
#include <QString>
#include <QStringList>

struct WorkChild {
    QString server_url;
    QString account;
    QString password;
    QString save_dir;
    QString section_uuid;  // "start": where the files go
    int course_id = -1;
    QStringList files;  // "start": the files added
    // "checkpoint": the child stops once a file's checkpoint holds this many segments.
    qint64 segments = 32;
    // "multipart": the child stops once this share of the upload is done.
    double upload_share = 0.6;
    // The program's oss_dialect setting (object storage signed as S3); empty: none.
    QString oss_dialect = {};

    // Runs a child in `mode` ("start": adds `files` to a new list; "resume":
    // takes up the journal's unfinished work; "discard": gives it up, exit 0
    // when nothing of it is left) that stops itself at `phase`
    // ("encrypting", "checkpoint", "uploading", "registering"; "multipart":
    // `upload_share` of a multipart upload to object storage is done and the
    // journal holds the upload; empty: runs to its end), waits (bounded) until it stopped there or ended, and kills it
    // if it still runs. True when it was killed; `exit_code` says how it ended.
    bool run(const QString& mode, const QString& phase);
    int exit_code = -1;
};

// Whether this process was started as such a child.
bool is_work_child();
// The child's work, in its main(): its exit status.
int drive_work_child();
// How many segments a checkpoint of the library says are on the disk; -1 for none.
qint64 checkpoint_segments(const QString& checkpoint);
