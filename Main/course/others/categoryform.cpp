#include "course/others/categoryform.h"

#include <QDebug>
#include "course/data/treedata.h"
#include "course/nets/deletecourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/updatecourse.h"
#include "course/others/treewidget.h"
#include "frame/mgr.h"
#include "frame/messagebox.h"
#include "frame/net/netmgr.h"
#include "share/iuser.h"
#include "ui_categoryform.h"

CategoryForm::CategoryForm(QWidget* parent) : QWidget(parent), ui(new Ui::CategoryForm) {
    ui->setupUi(this);
    ui->pushButton_upservice->hide();
    TreeWidget* tree = ui->treeWidget;
    connect(tree, &TreeWidget::sg_category, this, &CategoryForm::slot_category);
    connect(tree, &TreeWidget::sg_showCourse, this, &CategoryForm::sg_showCourse);
    connect(tree, &TreeWidget::sg_uptoService, this, &CategoryForm::on_pushButton_upservice_clicked);
    connect(tree, &TreeWidget::sg_edit, this, &CategoryForm::slot_edit);
    connect(tree, &TreeWidget::sg_delete, this, &CategoryForm::slot_delete);
}

CategoryForm::~CategoryForm() {
    delete ui;
}

TreeWidget* CategoryForm::tree_widget() const {
    return ui->treeWidget;
}

void CategoryForm::show_empty() {
    // Signed out: nothing of the last account stays in the window.
    ui->treeWidget->rebuild({}, QString());
    ui->stackedWidget_category->setCurrentIndex(0);
}

bool CategoryForm::check_login() {
    share::IUser* user = app_mgr ? app_mgr->user() : nullptr;
    if (user && user->is_logged_in())
        return true;
    uto::message_box(tr("提示"), tr("请先登录！"), {tr("确定")}, window());
    return false;
}

void CategoryForm::on_pushButton_refresh_clicked() {
    if (!check_login())
        return;
    ui->treeWidget->rebuild({}, QString());
    ui->stackedWidget_category->setCurrentIndex(1);
    auto* job = NetMgr::instance()->create_job<GetCourse>(ui->treeWidget);
    connect(job, &NetObject::sg_finished, this, &CategoryForm::slot_refresh_finished);
    job->start();
}

void CategoryForm::slot_refresh_finished(int) {
    emit sg_showCourse(QString(), QString());
}

void CategoryForm::on_pushButton_createcourse_clicked() {
    if (!check_login())
        return;
    // The course editor arrives with the editor forms.
}

void CategoryForm::on_pushButton_createcategory_clicked() {
    slot_category(QString(), tree::kVirtualRoot);
}

void CategoryForm::slot_category(QString, int) {
    if (!check_login())
        return;
    // The category editor arrives with the editor forms.
}

void CategoryForm::slot_edit(QString uuid) {
    if (!ui->treeWidget->registry()->find(uuid))
        return;
    // The editors arrive with the editor forms.
}

void CategoryForm::slot_delete(QString uuid) {
    qDebug() << "uuid " << uuid;
    tree::ItemData* record = ui->treeWidget->registry()->find(uuid);
    if (!record)
        return;
    auto* job = NetMgr::instance()->create_job<DeleteCourseEx>();
    connect(job, &NetObject::sg_finished, this, &CategoryForm::slot_delete_finished);
    job->start(record);
}

void CategoryForm::slot_delete_finished(int) {
    on_pushButton_refresh_clicked();
    emit sg_showCourse(QString(), QString());
}

void CategoryForm::on_pushButton_upservice_clicked() {
    auto* job = NetMgr::instance()->create_job<UpdateCourse>();
    job->start(ui->treeWidget->registry()->items());
}
