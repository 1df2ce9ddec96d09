/*
 * Turns an account's upload type and byte counts into short texts for display.
 */
#include "frame/skin/uptypetext.h"

#include <QCoreApplication>

namespace uto {

QString upload_type_text(int upload_type, qint64 flow_size) {
    // Integer division drops the remainder: 1310720 gives "10M", 131071 gives "0M". Types 1 and 2
    // ignore this text.
    const QString band = QString::number(flow_size / 131072) + "M";
    switch (upload_type) {
        case 1:
            return QCoreApplication::translate("SkinForm", "上传七牛云");
        case 2:
            return QCoreApplication::translate("SkinForm", "上传阿里云");
        case 3:
            return QCoreApplication::translate("SkinForm", " %1 上传七牛同步到带宽").arg(band);
        case 4:
            return QCoreApplication::translate("SkinForm", " %1 上传阿里云同步到带宽").arg(band);
        case 5:
            return QCoreApplication::translate("SkinForm", " %1 上传弹性带宽").arg(band);
        default:
            return QString();
    }
}

QString space_gb_text(qint64 bytes) {
    // Binary gigabytes with two decimals: 1610612736 bytes give "1.50 GB".
    return QString::asprintf("%0.2f GB", double(bytes) / 1024.0 / 1024.0 / 1024.0);
}

}  // namespace uto
