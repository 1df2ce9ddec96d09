#pragma once
// What a run of utopublish has to do: the files the paths stand for, and for
// each whether it is published, taken up where an earlier run (of this tool or
// of the window) stopped, or left out because the section has it already.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include "course/items/workjournal.h"

namespace uto {

struct SourceFiles {
    QStringList files;    // absolute paths, each once, in a stable order
    QStringList errors;   // paths that are missing or of a kind the program does not take
};
// The files of `paths`: files as named, folders searched recursively for the
// suffixes the add-video window takes (classify_file); other files in folders
// are passed over.
SourceFiles collect_sources(const QStringList& paths);

struct PlannedFile {
    enum Action { kPublish, kResume, kSkip } action = kPublish;
    QString path;
    QString note;  // why it is left out or sent again
};

// What the section holds, as far as the decision needs it.
struct SectionFacts {
    QString section_uuid;
    QSet<QString> file_uuids;        // records the server lists in the section
    QSet<QString> file_source_paths;  // the source paths those records were made from
};

// For each file: the journal's last entry for it in this section decides (a
// registered one whose record the server still lists and whose source is
// unchanged: left out; an unfinished one: taken up); with no entry, a record
// of the server made from the same path counts as published.
QList<PlannedFile> plan_publishing(const QStringList& files, const QList<JournalEntry>& journal,
                                   const SectionFacts& section);

}  // namespace uto
