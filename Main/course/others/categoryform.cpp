/*
 * Connects the catalogue tree to its editors and to the server jobs that load, delete and rewrite
 * nodes. Tree signals and buttons lead to the same slots; the slots find the record by uuid in the
 * tree's registry and fill an editor or start a job. A finished edit or delete comes back to
 * on_pushButton_refresh_clicked, which empties the tree and loads it again, so record pointers
 * should not be kept across a refresh. The two editors are made on first use and then reused.
 */
#include "course/others/categoryform.h"

#include <QDebug>
#include "course/data/treedata.h"
#include "course/nets/deletecourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/updatecourse.h"
#include "course/others/addcategoryform.h"
#include "course/others/addcourseform.h"
#include "course/others/treewidget.h"
#include "frame/mgr.h"
#include "frame/messagebox.h"
#include "frame/net/netmgr.h"
#include "frame/skin/skinframes.h"
#include "share/iuser.h"
#include "ui_categoryform.h"

CategoryForm::CategoryForm(QWidget* parent) : QWidget(parent), ui(new Ui::CategoryForm) {
    ui->setupUi(this);
    ui->pushButton_upservice->hide();
    TreeWidget* tree = ui->treeWidget;
    connect(tree, &TreeWidget::sg_category, this, &CategoryForm::slot_category);
    connect(tree, &TreeWidget::sg_showCourse, this, &CategoryForm::sg_showCourse);
    // The tree's request and the button share one slot, so both send the same full update.
    connect(tree, &TreeWidget::sg_uptoService, this, &CategoryForm::on_pushButton_upservice_clicked);
    connect(tree, &TreeWidget::sg_edit, this, &CategoryForm::slot_edit);
    connect(tree, &TreeWidget::sg_delete, this, &CategoryForm::slot_delete);
    connect(ui->pushButton_signin, &QPushButton::clicked, this, &CategoryForm::sg_sign_in);
}

CategoryForm::~CategoryForm() {
    delete ui;
}

TreeWidget* CategoryForm::tree_widget() const {
    return ui->treeWidget;
}

void CategoryForm::show_empty() {
    // The tree is emptied as well as hidden, so nodes from an earlier load do not stay behind the
    // page.
    ui->treeWidget->rebuild({}, QString());
    ui->stackedWidget_category->setCurrentWidget(ui->page_empty);
}

void CategoryForm::show_signed_out() {
    ui->treeWidget->rebuild({}, QString());
    ui->stackedWidget_category->setCurrentWidget(ui->page_signed_out);
}

bool CategoryForm::check_login() {
    // A missing application manager or user counts as signed out and brings up the same message.
    share::IUser* user = app_mgr ? app_mgr->user() : nullptr;
    if (user && user->is_logged_in())
        return true;
    uto::message_box(tr("提示"), tr("请先登录！"), {tr("确定")}, window());
    return false;
}

void CategoryForm::on_pushButton_refresh_clicked() {
    if (!check_login())
        return;
    // Emptied before the request, so a tree without top-level items in slot_refresh_finished means
    // that nothing was loaded.
    ui->treeWidget->rebuild({}, QString());
    ui->stackedWidget_category->setCurrentIndex(1);
    auto* job = NetMgr::instance()->create_job<GetCourse>(ui->treeWidget);
    connect(job, &NetObject::sg_finished, this, &CategoryForm::slot_refresh_finished);
    job->start();
}

void CategoryForm::slot_refresh_finished(int) {
    if (ui->treeWidget->topLevelItemCount() == 0)
        ui->stackedWidget_category->setCurrentWidget(ui->page_empty);
    // Listeners first get empty uuids, then the uuid of the course last saved in the editor, if
    // there is one.
    emit sg_showCourse(QString(), QString());
    if (course_form && !course_form->last_uuid().isEmpty())
        emit sg_showCourse(course_form->last_uuid(), QString());
}

AddCourseForm* CategoryForm::course_editor() {
    if (!course_form) {
        // Created without a parent and put into a frame of its own. The editor keeps its fields
        // between uses, so set_data must run before open().
        course_form = new AddCourseForm(ui->treeWidget);
        connect(course_form, &AddCourseForm::sg_refresh, this, &CategoryForm::on_pushButton_refresh_clicked);
        uto::frame_widget(course_form);
    }
    return course_form;
}

AddCategoryForm* CategoryForm::category_editor() {
    if (!category_form) {
        category_form = new AddCategoryForm(ui->treeWidget);
        connect(category_form, &AddCategoryForm::sg_finished, this, &CategoryForm::on_pushButton_refresh_clicked);
        uto::frame_widget(category_form);
    }
    return category_form;
}

void CategoryForm::open(QWidget* editor) {
    editor->hide();
    editor->show();
}

void CategoryForm::on_pushButton_createcourse_clicked() {
    if (!check_login())
        return;
    // A null course puts the editor into create mode.
    course_editor()->set_data(nullptr, nullptr, nullptr);
    open(course_editor());
}

void CategoryForm::on_pushButton_createcategory_clicked() {
    slot_category(QString(), tree::kVirtualRoot);
}

void CategoryForm::slot_category(QString parent_uuid, int) {
    if (!check_login())
        return;
    // When no record is found for the uuid, the parent is null and the editor creates a top-level
    // category.
    category_editor()->set_data(ui->treeWidget->registry()->find(parent_uuid), nullptr);
    open(category_editor());
}

void CategoryForm::slot_edit(QString uuid) {
    tree::TreeData* registry = ui->treeWidget->registry();
    tree::ItemData* record = registry->find(uuid);
    if (!record)
        return;
    // Categories and subcategories share the name editor; a record of any other kind is opened as
    // a course.
    if (record->category == tree::kCategory || record->category == tree::kSubCategory) {
        category_editor()->set_data(nullptr, record);
        open(category_editor());
        return;
    }
    tree::ItemData* parent = registry->find_parent(record);
    // The editor needs two levels up to preselect both boxes: for a course in a subcategory these
    // are the subcategory and its category. Either may be null.
    course_editor()->set_data(record, parent, parent ? registry->find_parent(parent) : nullptr);
    open(course_editor());
}

void CategoryForm::slot_delete(QString uuid) {
    qDebug() << "uuid " << uuid;
    tree::ItemData* record = ui->treeWidget->registry()->find(uuid);
    if (!record)
        return;
    // The record stays in the tree until the server has answered; the refresh afterwards takes it
    // out.
    auto* job = NetMgr::instance()->create_job<DeleteCourseEx>();
    connect(job, &NetObject::sg_finished, this, &CategoryForm::slot_delete_finished);
    job->start(record);
}

void CategoryForm::slot_delete_finished(int) {
    on_pushButton_refresh_clicked();
    // Sent at once, without waiting for the reload, so listeners can drop the deleted course; the
    // finished refresh emits it again.
    emit sg_showCourse(QString(), QString());
}

void CategoryForm::on_pushButton_upservice_clicked() {
    auto* job = NetMgr::instance()->create_job<UpdateCourse>();
    // Sends every record the registry returns, not just the changed ones, and nothing here waits
    // for the reply.
    job->start(ui->treeWidget->registry()->items());
}
