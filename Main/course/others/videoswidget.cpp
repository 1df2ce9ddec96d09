#include "course/others/videoswidget.h"

#include <QLabel>
#include <QVBoxLayout>

VideosWidget::VideosWidget(QWidget* parent) : QWidget(parent), empty_label(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    empty_label->setAlignment(Qt::AlignCenter);
    empty_label->setStyleSheet("color:#AEB6C7;");
    empty_label->setText(tr("暂无视频"));
    layout->addWidget(empty_label);
}

void VideosWidget::slot_showPage(QString uuid, QString) {
    m_uuid = uuid;
}
