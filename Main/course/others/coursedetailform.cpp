/*
 * Joins the chapter tree and the video list of one course, and answers lookups about its nodes by
 * passing them to the chapter widget. When the tree side emits sg_showPage, the video list is told
 * which node to show and the cover is set again. The course record must not be null and must
 * outlive the page, since it is kept as a bare pointer and read on later calls.
 */
#include "course/others/coursedetailform.h"

#include "course/data/treedata.h"
#include "course/others/chapterwidget.h"
#include "course/others/treewidget.h"
#include "course/others/videoswidget.h"
#include "ui_coursedetailform.h"

CourseDetailForm::CourseDetailForm(tree::ItemData* course, QWidget* parent)
    : QWidget(parent), ui(new Ui::CourseDetailForm), m_course(course) {
    ui->setupUi(this);
    ui->label_course_title->setText(m_course->name);
    ui->label_course_createtime->setText(tr("未知"));
    ui->label_course_describle->setText(m_course->discrible);
    ui->label_course_number->setText(m_course->remark1);
    ui->widget_image->setEnabled(false);
    // Comes before the connections below, so the video list has its page before the first
    // slot_showPage.
    ui->widget_videos->set_course_page(this);
    connect(ui->widget_chapters, &ChapterWidget::sg_showPage, ui->widget_videos, &VideosWidget::slot_showPage);
    connect(ui->widget_chapters, &ChapterWidget::sg_showPage, this, &CourseDetailForm::slot_update_images);
    ui->label_course_number->hide();
    ui->label_course_numberlabel->hide();
}

CourseDetailForm::~CourseDetailForm() {
    delete ui;
}

ChapterWidget* CourseDetailForm::chapters() const {
    return ui->widget_chapters;
}

VideosWidget* CourseDetailForm::videos() const {
    return ui->widget_videos;
}

// Reads the title and description from the record again, so values changed since construction
// appear.
void CourseDetailForm::show_header(const QString& path) {
    ui->label_banner->setText(path);
    ui->label_course_describle->setText(m_course->discrible);
    ui->label_course_title->setText(m_course->name);
    ui->label_course_createtime->hide();
    ui->widget_image->set_course(m_course, tree::kCoverPicture);
}

void CourseDetailForm::on_pushButton_cedit_clicked() {
    emit sg_edit(m_course->uuid);
}

void CourseDetailForm::slot_update_images() {
    ui->widget_image->set_course(m_course, tree::kCoverPicture);
}

tree::ItemData* CourseDetailForm::find_item(const QString& uuid) const {
    return ui->widget_chapters->find_item(uuid);
}

tree::ItemList CourseDetailForm::part_list() const {
    return ui->widget_chapters->part_list();
}

// A null node counts as the course itself. For course "C" and a registry path "A/B" the result is
// "C/A/B"; without a registry only the node's own name follows, as in "C/B".
QString CourseDetailForm::path_of(const tree::ItemData* node) const {
    if (!node || node == m_course)
        return m_course->name;
    const tree::TreeData* registry = ui->widget_chapters->tree_widget()->registry();
    return m_course->name + "/" + (registry ? registry->path_of(node) : node->name);
}

tree::ItemList CourseDetailForm::chapters_list() const {
    return ui->widget_chapters->chapters_list();
}
