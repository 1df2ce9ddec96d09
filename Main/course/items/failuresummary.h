#pragma once
// The one text a work list's run ends with when some of its files did not get
// through: how many did, and for each reason the files it stopped.
#include <QList>
#include <QString>

namespace uto {

struct JobFailure {
    QString name;
    QString why;
};

// `done` files got through; `failed` are the others, in the list's order.
// Files that failed for the same reason share a line; a line names at most a
// few of them and counts the rest.
QString failure_summary(int done, const QList<JobFailure>& failed);

}  // namespace uto
