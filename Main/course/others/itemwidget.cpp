/*
 * Keeps the widgets of one tree row in step with its record and its tree item. update_state
 * recomputes icon, buttons and name from the record's category and the row's children, so the tree
 * calls it after changes to the row. Hovering is tracked here, while selection is read from the
 * tree item when needed. Clicks on the buttons either expand the row directly or leave as signals
 * carrying the record's uuid.
 */
#include "course/others/itemwidget.h"

#include <QTreeWidgetItem>
#include "frame/messagebox.h"
#include "ui_itemwidget.h"

// The record must not be null and must outlive this widget, which does not own it. Its tree_item
// may still be unset here; update_state then skips the row part and has to be called again once
// the row is linked.
ItemWidget::ItemWidget(tree::ItemData* record, QWidget* parent)
    : QWidget(parent), ui(new Ui::ItemWidget), m_record(record) {
    ui->setupUi(this);
    ui->label_categoryname->setText(m_record->name);
    ui->label_categoryname->setEnabled(false);
    ui->pushButton_cedit->hide();
    ui->pushButton_delete->hide();
    ui->pushButton_course->hide();
    ui->label_order->hide();
    for (QWidget* icon : {static_cast<QWidget*>(ui->pushButton_topicon), static_cast<QWidget*>(ui->pushButton_groupicon),
                          static_cast<QWidget*>(ui->pushButton_courseicon),
                          static_cast<QWidget*>(ui->pushButton_particon)}) {
        // Mouse events on these icons go to the widget beneath, as if the icons were not there.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    update_state();
}

ItemWidget::~ItemWidget() {
    delete ui;
}

bool ItemWidget::row_selected() const {
    return m_record->tree_item && m_record->tree_item->isSelected();
}

void ItemWidget::update_state() {
    QTreeWidgetItem* row = m_record->tree_item;
    if (row) {
        // pushButton_hide is the one visible on a collapsed row, and clicking it expands;
        // pushButton_show is its counterpart on an expanded row.
        const bool expanded = row->treeWidget() && row->isExpanded();
        ui->pushButton_hide->setVisible(!expanded);
        ui->pushButton_show->setVisible(expanded);
        ui->label_categoryname->setEnabled(row_selected() || hovered);
    }
    for (QWidget* widget : {ui->pushButton_topicon, ui->pushButton_groupicon, ui->pushButton_courseicon,
                            ui->pushButton_chaptericon, ui->pushButton_particon, ui->pushButton_category,
                            ui->pushButton_part}) {
        widget->hide();
    }
    ui->widget_space->hide();
    ui->label_order->setText(QString::number(m_record->order_num));
    // Overrides the visibility set above, so it has to run after those lines and after
    // widget_space is hidden.
    auto leaf = [this] {
        ui->pushButton_show->hide();
        ui->pushButton_hide->hide();
        ui->widget_space->show();
    };
    // A category or chapter with nothing below it has nothing to open.
    if (row && row->childCount() == 0)
        leaf();
    switch (m_record->category) {
    case tree::kCategory:
        ui->pushButton_topicon->show();
        ui->pushButton_category->show();
        break;
    case tree::kSubCategory:
        ui->pushButton_groupicon->show();
        break;
    case tree::kCourse:
        ui->pushButton_courseicon->show();
        leaf();
        break;
    case tree::kChapter:
        ui->pushButton_chaptericon->show();
        ui->pushButton_part->show();
        break;
    case tree::kSection:
        ui->pushButton_particon->show();
        leaf();
        break;
    default:
        break;
    }
    ui->label_categoryname->setText(m_record->name);
}

void ItemWidget::on_pushButton_category_clicked() {
    emit sg_category(m_record->uuid, m_record->category);
}

void ItemWidget::on_pushButton_part_clicked() {
    emit sg_category(m_record->uuid, m_record->category);
}

void ItemWidget::on_pushButton_hide_clicked() {
    if (m_record->tree_item)
        m_record->tree_item->setExpanded(true);
}

void ItemWidget::on_pushButton_show_clicked() {
    if (m_record->tree_item)
        m_record->tree_item->setExpanded(false);
}

void ItemWidget::on_pushButton_cedit_clicked() {
    emit sg_edit(m_record->uuid);
}

void ItemWidget::on_pushButton_delete_clicked() {
    const int choice =
        uto::message_box(tr("提示"), tr("将清除该目录下的所有数据！"), {tr("取消"), tr("确定")}, window());
    // 1 is the place of the confirming button in the list, counted from 0; with another result
    // nothing is emitted.
    if (choice == 1)
        emit sg_delete(m_record->uuid);
}

void ItemWidget::show_hover(bool on) {
    hovered = on;
    // A selected row keeps its name enabled after the mouse has left.
    ui->label_categoryname->setEnabled(on || row_selected());
    ui->pushButton_cedit->setVisible(on);
    ui->pushButton_delete->setVisible(on);
}

void ItemWidget::enterEvent(QEvent* event) {
    show_hover(true);
    QWidget::enterEvent(event);
}

void ItemWidget::leaveEvent(QEvent* event) {
    show_hover(false);
    QWidget::leaveEvent(event);
}

void ItemWidget::paintEvent(QPaintEvent* event) {
    // Selection can change without a call to this widget, so the name is brought in line when the
    // row is painted.
    const bool enabled = hovered || row_selected();
    if (ui->label_categoryname->isEnabled() != enabled)
        ui->label_categoryname->setEnabled(enabled);
    QWidget::paintEvent(event);
}
