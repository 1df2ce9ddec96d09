/*
 * Runs the operation buttons of one table item and the popup that holds more of them. The popup is
 * detached from the form into a separate window, so the form positions, hides and deletes it by
 * hand. Each choice hides the popup and is passed on as a signal with the table item; deletion
 * asks for confirmation first.
 */
#include "course/others/operateform.h"

#include <QCursor>
#include <QEvent>
#include "frame/messagebox.h"
#include "frame/skin/skinenv.h"
#include "ui_operateform.h"

OperateForm::OperateForm(QTableWidgetItem* item, QWidget* parent)
    : QWidget(parent), ui(new Ui::OperateForm), m_item(item) {
    // Has to come before the popup is detached: setupUi connects the on_... slots by name among
    // the form's children.
    ui->setupUi(this);
    // The popup is a window of its own that closes when it loses focus.
    ui->widget_buttons->setParent(nullptr);
    ui->widget_buttons->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    ui->widget_buttons->installEventFilter(this);
    ui->widget_buttons->hide();
}

OperateForm::~OperateForm() {
    // Without a parent the popup is not deleted along with the form, and its pointer is lost once
    // ui is gone.
    delete ui->widget_buttons;
    delete ui;
}

QWidget* OperateForm::popup() const {
    return ui->widget_buttons;
}

void OperateForm::on_toolButton_more_clicked() {
    const int scale = uto::skin_scale();
    QWidget* menu = ui->widget_buttons;
    // isHidden tells whether the preview button itself was hidden; isVisible would also be false
    // while the popup is closed. At scale 2 the popup is at least 128 wide and 364 high with
    // preview, 300 without.
    menu->setMinimumSize(64 * scale, (ui->tb_preview->isHidden() ? 150 : 182) * scale);
    menu->setStyleSheet(QString("QWidget#widget_buttons { background:#ffffff; border:1px solid #dce1e8; "
                                "border-radius:5px; }"
                                "QToolButton { min-width:%1px; min-height:%2px; background:transparent; border:none; "
                                "font:%3px \"Microsoft YaHei\"; color:#4c4c4c; }"
                                "QToolButton:hover { color:#009eff; }"
                                "QToolButton#tb_delete:hover { color:#df3229; }")
                            .arg(64 * scale)
                            .arg(28 * scale)
                            .arg(14 * scale));
    if (menu->isVisible()) {
        menu->hide();
        return;
    }
    const QPoint at = menu->parentWidget() ? menu->parentWidget()->mapFromGlobal(QCursor::pos()) : QCursor::pos();
    menu->move(at);
    menu->show();
    // The popup must be active first, or it would get no WindowDeactivate to close it later.
    menu->activateWindow();
}

bool OperateForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->widget_buttons &&
        (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Wheel)) {
        ui->widget_buttons->hide();
    }
    return QWidget::eventFilter(watched, event);
}

void OperateForm::on_tb_preview_clicked() {
    ui->widget_buttons->hide();
    emit sg_preview(m_item);
}

void OperateForm::on_tb_order_clicked() {
    // The popup is touched after the signal, so a directly connected receiver must not delete this
    // form.
    emit sg_order(m_item);
    ui->widget_buttons->hide();
}

void OperateForm::on_tb_rename_clicked() {
    emit sg_rename(m_item);
    ui->widget_buttons->hide();
}

void OperateForm::on_tb_move_clicked() {
    ui->widget_buttons->hide();
    emit sg_move(m_item);
}

void OperateForm::confirm_delete() {
    ui->widget_buttons->hide();
    if (uto::message_box(tr("提示"), tr("是否确认删除该视频？"), {tr("是"), tr("否")}, this) == 0)
        emit sg_delete(m_item);
}

void OperateForm::on_tb_delete_clicked() {
    confirm_delete();
}

void OperateForm::on_toolButton_remove_clicked() {
    confirm_delete();
}
