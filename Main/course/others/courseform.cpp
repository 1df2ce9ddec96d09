#include "course/others/courseform.h"

#include "course/data/treedata.h"
#include "course/others/chapterwidget.h"
#include "course/others/addvideoform.h"
#include "course/others/coursedetailform.h"
#include "course/others/videoswidget.h"
#include "course/others/videotablewidget.h"
#include "course/others/treewidget.h"
#include "ui_courseform.h"

CourseForm::CourseForm(QWidget* parent) : QWidget(parent), ui(new Ui::CourseForm) {
    ui->setupUi(this);
    connect(ui->pushButton_signin, &QPushButton::clicked, this, &CourseForm::sg_sign_in);
}

CourseForm::~CourseForm() {
    delete ui;
}

void CourseForm::clear_pages() {
    if (m_detail) {
        ui->stackedWidget->removeWidget(m_detail);
        m_detail->deleteLater();
    }
    if (AddVideoForm* dialog = VideosWidget::existing_add_form()) {
        dialog->table()->stop_all();
        dialog->set_target(-1, nullptr, QString(), 0);
        dialog->hide();
    }
}

void CourseForm::show_signed_out() {
    ui->stackedWidget->setCurrentWidget(ui->page_signed_out);
}

void CourseForm::slot_showPage(QString uuid, QString name) {
    if (uuid.isEmpty()) {
        ui->stackedWidget->setCurrentIndex(0);
        return;
    }
    tree::ItemData* course = m_tree ? m_tree->registry()->find(uuid) : nullptr;
    if (!course)
        return;
    // One course page at a time: the page it replaces goes, with its requests'
    // views (their replies find the views gone and leave them alone).
    if (m_detail) {
        ui->stackedWidget->removeWidget(m_detail);
        m_detail->deleteLater();
    }
    m_detail = new CourseDetailForm(course);
    // A course reopened after a refresh comes without its path.
    m_detail->show_header(name.isEmpty() ? m_tree->registry()->path_of(course) : name);
    m_detail->chapters()->set_course_item(course);
    connect(m_detail, &CourseDetailForm::sg_edit, this, &CourseForm::sg_edit);
    ui->stackedWidget->addWidget(m_detail);
    ui->stackedWidget->setCurrentWidget(m_detail);
}
