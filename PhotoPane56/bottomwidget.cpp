/*
 * Turns clicks on the two zoom buttons into one signal, sg_scale, whose flag is true for zoomout
 * and false for zoomin.
 */
#include "bottomwidget.h"

#include "ui_bottomwidget.h"

namespace pane {

BottomWidget::BottomWidget(QWidget* parent) : QWidget(parent), ui(new Ui::BottomWidget) {
    ui->setupUi(this);
}

BottomWidget::~BottomWidget() {
    delete ui;
}

void BottomWidget::on_toolButton_zoomout_clicked() {
    emit sg_scale(true);
}

void BottomWidget::on_toolButton_zoomin_clicked() {
    emit sg_scale(false);
}

}  // namespace pane
