/*
 * Creates a category under an optional parent, or changes the name and order of an existing one.
 * set_data picks the mode through edit_record; the button handler writes the record, sends it and
 * closes the form. The reply comes back to slot_add_finished, which adds the record to the tree
 * and emits sg_finished, so the form must still exist after close().
 */
#include "course/others/addcategoryform.h"

#include "course/nets/addcourse.h"
#include "course/nets/updatecourse.h"
#include "course/others/treewidget.h"
#include "frame/common/common.h"
#include "frame/messagebox.h"
#include "frame/skin/skinenv.h"
#include "frame/net/netmgr.h"
#include "ui_addcategoryform.h"

AddCategoryForm::AddCategoryForm(TreeWidget* tree, QWidget* parent)
    : QWidget(parent), ui(new Ui::AddCategoryForm), m_tree(tree) {
    ui->setupUi(this);
    setWindowTitle(tr("创建分类"));
    setMinimumSize(QSize(470, 170) * uto::skin_scale());
    ui->lineEdit->setPlaceholderText(tr("请为您的分类命名"));
}

AddCategoryForm::~AddCategoryForm() {
    delete ui;
}

void AddCategoryForm::set_data(tree::ItemData* parent, tree::ItemData* edit) {
    parent_record = parent;
    edit_record = edit;
    if (edit) {
        setWindowTitle(tr("修改分类名称"));
        ui->lineEdit->setText(edit->name);
        ui->pushButton_category_create->setText(tr("确认修改"));
        // The order is stored counted down from kOrderBase: a box value of 3 is kept as kOrderBase
        // - 3 and shown as 3 again.
        ui->spinBox_orderNum->setValue(tree::kOrderBase - edit->order_num);
        return;
    }
    setWindowTitle(parent ? tr("创建子分类") : tr("创建分类"));
    ui->pushButton_category_create->setText(tr("创建分类"));
}

void AddCategoryForm::on_pushButton_category_create_clicked() {
    const QString name = ui->lineEdit->text().trimmed();
    if (name.isEmpty()) {
        uto::message_box(tr("提示"), tr("课程名和课程描述不可以为空！"), {tr("确定")}, window());
        return;
    }
    const int order = tree::kOrderBase - ui->spinBox_orderNum->value();
    if (edit_record) {
        edit_record->name = name;
        edit_record->discrible.clear();
        edit_record->tree_view = m_tree;
        edit_record->order_num = order;
        auto* job = NetMgr::instance()->create_job<UpdateCourse>();
        connect(job, &NetObject::sg_finished, this, &AddCategoryForm::slot_add_finished);
        job->start({edit_record});
        close();
        return;
    }
    auto* record = new tree::ItemData;
    // The new record is one kind below its parent, and kVirtualRoot stands in when there is none.
    // Under a kCategory parent the level is 1, under kSubCategory 2, otherwise 0.
    const int kind = parent_record ? parent_record->category : tree::kVirtualRoot;
    record->name = name;
    record->tree_view = m_tree;
    record->uuid = uto::new_uuid_text();
    record->parent_uuid = parent_record ? parent_record->uuid : QStringLiteral("0");
    record->level = kind == tree::kCategory ? 1 : kind == tree::kSubCategory ? 2 : 0;
    record->category = kind + 1;
    record->order_num = order;
    // Kept so that slot_add_finished can hand the new record to the tree once the reply is in.
    edit_record = record;
    auto* job = NetMgr::instance()->create_job<AddCourse>();
    connect(job, &NetObject::sg_finished, this, &AddCategoryForm::slot_add_finished);
    job->start({record});
    close();
}

void AddCategoryForm::slot_add_finished(int) {
    if (edit_record)
        m_tree->add_record(edit_record, false);
    emit sg_finished();
}
