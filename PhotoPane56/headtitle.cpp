/*
 * Passes a click on the close button on as sg_close; nothing here closes a window itself.
 */
#include "headtitle.h"

#include "ui_headtitle.h"

namespace pane {

HeadTitle::HeadTitle(QWidget* parent) : QWidget(parent), ui(new Ui::HeadTitle) {
    ui->setupUi(this);
}

HeadTitle::~HeadTitle() {
    delete ui;
}

void HeadTitle::on_toolButton_close_clicked() {
    emit sg_close();
}

}  // namespace pane
