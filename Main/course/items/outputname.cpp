#include "course/items/outputname.h"

#include <QFileInfo>
#include <QSet>

namespace uto {

namespace {

// Names handed out in this process; only the GUI thread makes records.
QSet<QString>& reserved_paths() {
    static QSet<QString> paths;
    return paths;
}

// `text` cut to at most `bytes` bytes of UTF-8, never inside a character.
QString fit_utf8(const QString& text, int bytes) {
    QString fitted;
    int used = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const int cost = text.mid(i, width).toUtf8().size();
        if (used + cost > bytes)
            break;
        fitted += text.mid(i, width);
        used += cost;
        i += width - 1;
    }
    return fitted;
}

// "stem (n).ext" + suffix, the stem shortened so the whole fits the limit.
QString numbered_name(const QString& file_name, const QString& suffix, int number) {
    const int dot = file_name.lastIndexOf('.');
    const QString stem = dot > 0 ? file_name.left(dot) : file_name;
    const QString extension = dot > 0 ? file_name.mid(dot) : QString();
    const QString mark = number > 1 ? QStringLiteral(" (%1)").arg(number) : QString();
    const QString tail = mark + extension + suffix;
    const int room = kFileNameMaxBytes - tail.toUtf8().size();
    if (room >= 1)
        return fit_utf8(stem, room) + tail;
    // An extension too long to keep: the name is cut as a whole.
    return fit_utf8(stem + extension, kFileNameMaxBytes - (mark + suffix).toUtf8().size()) + mark + suffix;
}

}  // namespace

QString choose_output_path(const QString& folder, const QString& file_name, const QString& suffix) {
    for (int number = 1;; ++number) {
        const QString path = folder + "/" + numbered_name(file_name, suffix, number);
        if (reserved_paths().contains(path) || QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            continue;
        reserved_paths().insert(path);
        return path;
    }
}

void release_output_path(const QString& path) {
    reserved_paths().remove(path);
}

}  // namespace uto
