#pragma once
// What the add-video dialog decides without its window: the save folder check,
// the file filter, whether the format advice is due, and the storage a
// selection needs.
#include <QString>
#include <QStringList>

namespace uto {

// Free space below which saving protected files is risky.
constexpr qint64 kLowSpaceMegabytes = 200;

struct FolderCheck {
    enum Verdict { kOk, kMissing, kNotWritable, kLowSpace } verdict = kOk;
    QString root;            // the volume the folder is on
    qint64 free_megabytes = 0;
};
// Checks that `path` is an existing folder this user can write (by creating
// and removing a file of its own, never touching the user's files) with room
// for protected files.
FolderCheck check_save_folder(const QString& path);

// "Videos (*.mp4 … );;All Files(*.*)"
QString video_file_filter();
// Whether any chosen file is of a kind the format advice is about.
bool format_advice_due(const QStringList& paths);
// Bytes of the chosen paths that are regular files.
qint64 selection_bytes(const QStringList& paths);

}  // namespace uto
