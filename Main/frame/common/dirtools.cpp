/*
 * Empties folders, builds folder paths and lists folder trees through Qt's file classes, keeping
 * no state between calls. Emptying works from a growing list instead of recursion: a folder is
 * expanded into its entries on one pass and removed on a later one, once nothing below it is still
 * waiting. Listing does recurse, with a depth that shrinks by one per level.
 */
#include "frame/common/dirtools.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace uto {

namespace {

// Hidden entries are included because a folder that still holds one cannot be removed by rmdir.
const QDir::Filters kClearFilter =
    QDir::Files | QDir::Dirs | QDir::Readable | QDir::Writable | QDir::Hidden | QDir::NoDotAndDotDot;

QStringList entries_of(const QString& folder) {
    QStringList paths;
    for (const QFileInfo& info : QDir(folder).entryInfoList(kClearFilter)) paths << info.absoluteFilePath();
    return paths;
}

}  // namespace

// For a folder "a" holding "b.txt", the first pass turns the list [a] into [a, b.txt]; the second
// removes b.txt, finds "a" empty and removes it too.
bool clear_dir(const QString& path) {
    if (!QFileInfo(path).isDir())
        return false;
    QStringList work = entries_of(path);
    QSet<QString> expanded;  // folders whose entries were added once already
    QSet<QString> given_up;
    while (!work.isEmpty()) {
        bool progressed = false;
        // Walking backwards keeps removeAt(i) from shifting entries not yet visited; children
        // appended meanwhile lie behind i and wait for the next pass.
        for (int i = work.size() - 1; i >= 0; --i) {
            const QString entry = work[i];
            const QFileInfo info(entry);
            // isDir() follows links, so a link to a folder is tested separately and deleted as a
            // link; its target is never entered.
            if (!info.isDir() || info.isSymLink()) {
                if (!QFile::remove(entry))
                    given_up.insert(entry);
                work.removeAt(i);
                progressed = true;
                continue;
            }
            const QStringList children = entries_of(entry);
            bool pending = false;
            for (const QString& child : children) {
                if (!given_up.contains(child))
                    pending = true;
            }
            if (!pending) {
                // Children left at this point have all been given up, so the folder is given up
                // too, and its parent then stops waiting for it.
                if (!children.isEmpty() || !QDir().rmdir(entry))
                    given_up.insert(entry);
                work.removeAt(i);
                progressed = true;
            } else if (!expanded.contains(entry)) {
                expanded.insert(entry);
                for (const QString& child : children) {
                    if (!work.contains(child) && !given_up.contains(child))
                        work << child;
                }
                progressed = true;
            }
        }
        if (!progressed)
            break;  // only entries that resist deletion are left
    }
    return true;
}

// The first part is taken as it stands: it is empty for "/a//b", which then creates "/a" and
// "/a/b". Empty parts from doubled or trailing slashes are skipped.
bool make_path(const QString& path) {
    const QStringList parts = path.split('/');
    QString current = parts.value(0);
    for (int i = 1; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        current += "/" + parts[i];
        if (QFileInfo(current).isDir())
            continue;
        if (!QDir().mkdir(current)) {
            qDebug() << "create  file path .. failed .. : " << current;
            return false;
        }
    }
    return true;
}

// Depth 2 lists only `dir` itself and depth 3 also its direct subfolders; below 2 the result is
// empty. Each folder's path comes before the paths inside it.
QStringList list_entries(const QString& dir, bool recurse, int depth) {
    QStringList result;
    if (!QFileInfo(dir).isDir() || depth < 2)
        return result;
    // "." and ".." are left out: descending into them would list the parent.
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        result << info.absoluteFilePath();
        if (recurse && !info.isFile())
            result << list_entries(info.absoluteFilePath(), recurse, depth - 1);
    }
    return result;
}

}  // namespace uto
