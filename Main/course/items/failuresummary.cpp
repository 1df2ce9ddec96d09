#include "course/items/failuresummary.h"

#include <QCoreApplication>
#include <QStringList>

namespace uto {

namespace {

// Names on one line before the rest are only counted.
constexpr int kNamesPerLine = 5;

QString tr(const char* text) {
    return QCoreApplication::translate("WorkList", text);
}

}  // namespace

QString failure_summary(int done, const QList<JobFailure>& failed) {
    QStringList reasons;
    QList<QStringList> names;
    for (const JobFailure& failure : failed) {
        const QString why = failure.why.isEmpty() ? tr("未完成") : failure.why;
        int at = reasons.indexOf(why);
        if (at < 0) {
            at = reasons.size();
            reasons.append(why);
            names.append(QStringList());
        }
        names[at].append(failure.name);
    }
    QStringList lines;
    lines << (done > 0 ? tr("%1 个文件已完成，%2 个文件未完成：").arg(done).arg(failed.size())
                       : tr("%1 个文件未完成：").arg(failed.size()));
    for (int i = 0; i < reasons.size(); ++i) {
        const QStringList& files = names[i];
        QString who = QStringList(files.mid(0, kNamesPerLine)).join(QStringLiteral("、"));
        if (files.size() > kNamesPerLine)
            who = tr("%1 等 %2 个文件").arg(who).arg(files.size());
        lines << QStringLiteral("%1：%2").arg(who, reasons[i]);
    }
    return lines.join('\n');
}

}  // namespace uto
