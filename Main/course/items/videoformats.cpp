/*
 * Turns plain numbers into the fixed-format texts that a video row displays.
 */
#include "course/items/videoformats.h"

#include <QCoreApplication>

namespace uto {

QString format_duration(int seconds) {
    // 3725 seconds give 01:02:05; hours do not wrap at 24, so 100 hours widen the field.
    return QString::asprintf("  %02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

QString format_megabytes(qint64 bytes) {
    const double mib = static_cast<double>(static_cast<quint64>(bytes)) / 1024 / 1024;
    return QString("%1 M").arg(QString::number(mib, 'f', 2));
}

QString format_percent(qint64 current, qint64 total) {
    // 1 of 3 gives 33.33%; a current above the total goes past 100.
    const double share = total != 0 ? static_cast<double>(current) / static_cast<double>(total) * 100.0 : 0.0;
    return QCoreApplication::translate("VideoItem", "%1%").arg(QString::number(share, 'f', 2));
}

}  // namespace uto
