#include "course/items/videoitem.h"

VideoItem::VideoItem(QObject* parent) : QObject(parent) {}

QString VideoItem::format_percent(qint64 current, qint64 total) {
    const double share = total != 0 ? static_cast<double>(current) / static_cast<double>(total) * 100.0 : 0.0;
    return tr("%1%").arg(QString::number(share, 'f', 2));
}

void VideoItem::slot_upload_progress(QString text, bool finished) {
    m_upload_text = text;
    if (finished) {
        m_upload_text = tr("上传完成");
        m_upload_finished = true;
    }
}
