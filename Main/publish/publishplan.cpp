/*
 * Turns the paths of a command into a list of source files, then sets that list against the
 * journal and the section to choose an action for each file. The two steps meet in the path text:
 * collect_sources gives it the form plan_publishing looks up among journal entries and section
 * records, so a path in another form would find no match. Neither step sends or changes anything.
 */
#include "publish/publishplan.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include "course/items/newfile.h"

namespace uto {

namespace {

bool taken(const QString& path) {
    // classify_file also fills these two; only its yes or no matters here.
    bool need_encrypt = true;
    int file_type = 0;
    return classify_file(path, &need_encrypt, &file_type);
}

// The form records keep source paths in (new_file_record).
QString record_path(const QFileInfo& info) {
    return QString(info.absoluteFilePath()).replace('\\', '/');
}

}  // namespace

SourceFiles collect_sources(const QStringList& paths) {
    SourceFiles found;
    // Keyed by the normalised path, so a file named both by itself and through its folder is taken
    // once, at its first place.
    QSet<QString> seen;
    auto add = [&](const QFileInfo& info) {
        const QString path = record_path(info);
        if (!seen.contains(path)) {
            seen.insert(path);
            found.files.append(path);
        }
    };
    for (const QString& given : paths) {
        const QFileInfo info(given);
        if (info.isDir()) {
            QStringList inside;
            // Links to folders are not followed: a loop would never end.
            QDirIterator walk(info.absoluteFilePath(), QDir::Files | QDir::NoDotAndDotDot | QDir::Readable,
                              QDirIterator::Subdirectories);
            while (walk.hasNext()) {
                const QString path = walk.next();
                if (taken(path))
                    inside.append(path);
            }
            // QDirIterator promises no order; sorting keeps the result the same from run to run.
            inside.sort();
            for (const QString& path : inside) add(QFileInfo(path));
        } else if (!info.exists()) {
            found.errors.append(QString("%1: no such file or folder").arg(given));
        } else if (!info.isFile() || !taken(given)) {
            // A file named outright gets an error here, while the same file met inside a folder is
            // silently passed over.
            found.errors.append(QString("%1: not a video, audio or picture file the program takes").arg(given));
        } else {
            add(info);
        }
    }
    return found;
}

QList<PlannedFile> plan_publishing(const QStringList& files, const QList<JournalEntry>& journal,
                                   const SectionFacts& section) {
    QHash<QString, JournalEntry> last;  // entries come in the order they were added
    for (const JournalEntry& entry : journal) {
        // Entries of other sections are left aside, so one file can be published into several
        // sections.
        if (entry.section_uuid == section.section_uuid)
            last.insert(entry.source_path, entry);
    }
    QList<PlannedFile> plan;
    for (const QString& path : files) {
        PlannedFile file;
        // The action stays kPublish unless a branch below changes it; the two branches that set
        // only a note send the file again.
        file.path = path;
        const QFileInfo info(path);
        const auto found = last.constFind(path);
        if (found == last.constEnd()) {
            if (section.file_source_paths.contains(path)) {
                file.action = PlannedFile::kSkip;
                file.note = QStringLiteral("in the section already");
            }
        } else if (!found->registered) {
            file.action = PlannedFile::kResume;
            file.note = QStringLiteral("taken up where it stopped");
        } else if (info.size() != found->source_size ||
                   info.lastModified().toMSecsSinceEpoch() != found->source_mtime_ms) {
            file.note = QStringLiteral("changed since it was published");
        } else if (!section.file_uuids.contains(found->uuid)) {
            file.note = QStringLiteral("published before, but no longer in the section");
        } else {
            file.action = PlannedFile::kSkip;
            file.note = QStringLiteral("published already");
        }
        plan.append(file);
    }
    return plan;
}

}  // namespace uto
