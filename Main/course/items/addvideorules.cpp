/*
 * Answers the add-video dialog's questions from the file system and the chosen paths. The folder
 * check goes from existence to a trial write to free space and returns at the first failure, so
 * the volume and free space are filled in only for a writable folder. The other functions work on
 * plain path lists and keep no state.
 */
#include "course/items/addvideorules.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include "frame/platform/platform.h"

namespace uto {

FolderCheck check_save_folder(const QString& path) {
    FolderCheck check;
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        check.verdict = FolderCheck::kMissing;
        return check;
    }
    {
        // The X's become a unique name, so no existing file is opened. One byte is written because
        // opening alone does not prove that data can be stored.
        QTemporaryFile probe(QDir(path).filePath(".utoencrypt-write-check-XXXXXX"));
        if (!probe.open() || probe.write("x", 1) != 1) {
            check.verdict = FolderCheck::kNotWritable;
            return check;
        }
    }  // removed here
    const platform::DiskSpace space = platform::disk_space(path);
    check.root = space.root.isEmpty() ? path : space.root;
    if (space.free < 0)
        qDebug() << "ERROR: the free space of" << path << "could not be read.";
    // The shift turns bytes into whole megabytes: 209715200 gives 200, which passes, and one byte
    // less gives 199, which is low space. An unreadable size counts as 0 and so also reads as low
    // space.
    check.free_megabytes = space.free < 0 ? 0 : space.free >> 20;
    if (check.free_megabytes < kLowSpaceMegabytes)
        check.verdict = FolderCheck::kLowSpace;
    return check;
}

QString video_file_filter() {
    static const char* const suffixes[] = {".mp4", ".avi", ".rmvb", ".mkv", ".mpg", ".flv",
                                           ".3gp", ".rm",  ".wmv",  ".mov", ".mp3", ".wma"};
    QString filter = QCoreApplication::translate("AddVideoForm", "Videos (");
    for (const char* suffix : suffixes) filter += QString::asprintf("*%s ", suffix);
    return filter + ");;" + QCoreApplication::translate("AddVideoForm", "All Files(*.*)");
}

bool format_advice_due(const QStringList& paths) {
    for (const QString& path : paths) {
        const QString lower = path.toLower();
        if (!lower.endsWith(".mp4") && !lower.endsWith(".png") && !lower.endsWith(".jpg") && !lower.endsWith("jpeg"))
            return true;
    }
    return false;
}

qint64 selection_bytes(const QStringList& paths) {
    qint64 total = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile())
            total += info.size();
    }
    return total;
}

}  // namespace uto
